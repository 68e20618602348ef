// The removal's progress: every change announced before it is undone, and a closing summary of what was taken back.
#include <gtest/gtest.h>

#include <sstream>

#include "RemovalFixture.h"
#include "remove/RemovalWindow.h"
#include "remove/Remover.h"

namespace removaltest {
namespace {

// Keeps the calls in the order they came, so a test can check their number, text and order after
// the removal has returned.
struct Recorder : tools::remove::RemovalProgress {
  std::vector<std::string> undoing;
  std::vector<tools::remove::RemovalSummary> finished;
  void Undoing(std::size_t number, std::size_t total, const std::string& what) override {
    undoing.push_back(std::to_string(number) + "/" + std::to_string(total) + " " + what);
  }
  void Finished(const tools::remove::RemovalSummary& summary) override { finished.push_back(summary); }
};

// The log holds three changes: the directory, the file and one key level. Going backwards, the key
// is 1/3, the file 2/3 and the directory 3/3.
TEST(RemovalProgress, EveryChangeIsAnnouncedLastFirstAndTheSummaryCountsWhatWasTakenBack) {
  SetupHarness h;
  {
    Install in(h);
    in.Dir("C:\\Apps");
    in.File("PrivateFile", "C:\\Apps\\readme.txt", "read me");
    in.Key("HKEY_LOCAL_MACHINE\\SOFTWARE", "SOFTWARE", "Melodora");
    in.End();
  }
  h.machine.SaveRegistry();
  // The new content is 13 bytes where 7 were installed, so the size alone shows the change.
  h.WriteFile("C:\\Apps\\readme.txt", "changed since");  // kept: it is not what was installed

  Recorder progress;
  std::vector<std::string> lines;
  const int status = tools::remove::RunRemoval(
      h.machine, nullptr, Failed(), [&](const std::string& l) { lines.push_back(l); }, progress);
  EXPECT_EQ(status, tools::remove::kIncomplete) << testing::PrintToString(lines);
  // Three announcements although only one change is taken back: a change is announced before it is
  // known whether it will be kept. The size is asserted because the next line indexes into the
  // vector.
  ASSERT_EQ(progress.undoing.size(), 3u) << testing::PrintToString(progress.undoing);
  EXPECT_EQ(progress.undoing[1], "2/3 C:\\Apps\\readme.txt");
  ASSERT_EQ(progress.finished.size(), 1u);
  const tools::remove::RemovalSummary& s = progress.finished[0];
  EXPECT_EQ(s.files, 0);
  EXPECT_EQ(s.directories, 0);  // the directory still holds the kept file
  // The Melodora key is the one change that could be undone.
  EXPECT_EQ(s.registryEntries, 1);
  // At least the file is kept; the directory it holds in place may be counted as well, so no exact
  // number is asked for.
  EXPECT_GE(s.kept, 1);
}

// The four numbers are files, directories, registry entries and kept changes. A zero count is left
// out of the sentence, a count of one takes the singular, and kept changes follow after a
// semicolon.
TEST(RemovalProgress, TheClosingLineSaysWhatWasUndone) {
  using tools::remove::DescribeRemoval;
  EXPECT_EQ(DescribeRemoval({7, 3, 12, 0}), "took back 7 files, 3 directories and 12 registry entries");
  EXPECT_EQ(DescribeRemoval({1, 0, 0, 1}), "took back 1 file; 1 change is kept (listed above)");
  EXPECT_EQ(DescribeRemoval({0, 0, 0, 0}), "took back nothing");

  std::ostringstream out;
  {
    platform::toolkit::headless::StatusLine line(out, {true, 80, std::chrono::seconds(5), {}});
    // The percentage counts the changes already dealt with, not the one being announced: change 1
    // of 4 shows (1-1)/4 = 0%, change 3 of 4 shows (3-1)/4 = 50%. Finished clears the status line
    // before it prints the summary, so no rest of the last path stays in front of it. Both objects
    // are destroyed before the text is compared, so anything their destructors write counts too.
    tools::remove::ConsoleRemovalProgress console(line, "qlremove");
    console.Undoing(1, 4, "C:\\Apps\\a.txt");
    console.Undoing(3, 4, "C:\\Apps");
    console.Finished({1, 1, 0, 0});
  }
  EXPECT_EQ(out.str(),
            "\rRemoving C:\\Apps\\a.txt  0%\x1b[K\rRemoving C:\\Apps  50%\x1b[K\r\x1b[K"
            "qlremove: took back 1 file and 1 directory\n");
}

TEST(RemovalProgress, TheClosingBoxListsWhatWasKeptUpToTen) {
  using tools::remove::RemovalClosingText;
  EXPECT_EQ(RemovalClosingText({7, 3, 12, 0}, {}),
            "The removal is complete: it took back 7 files, 3 directories and 12 registry entries.");
  // Twelve kept changes against a limit of ten: f1 to f10 are listed and the last line gives the
  // remaining 12 - 10 = 2.
  std::vector<std::string> kept;
  for (int i = 1; i <= 12; ++i)
    kept.push_back("C:\\Apps\\f" + std::to_string(i) + ": it has changed since it was installed");
  const std::string text = RemovalClosingText({1, 0, 0, 12}, kept);
  EXPECT_EQ(text.rfind("The removal is incomplete: it took back 1 file, and 12 changes are still on the machine:\n\n"
                       "C:\\Apps\\f1: it has changed since it was installed\n",
                       0),
            0u)
      << text;
  // The colon belongs to the search text, so that a file name is matched whole.
  EXPECT_NE(text.find("f10: "), std::string::npos);
  EXPECT_EQ(text.find("f11: "), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n(and 2 more)")) << text;
}

// A removal that stops after it began (the registry could not be saved) takes its window down and says why; one
// that never began shows nothing.
TEST(RemovalProgress, AStoppedRemovalClosesWithTheLinesThatSayWhy) {
  {
    SetupHarness h;
    tools::remove::WindowRemovalProgress windows(h.toolkit);
    // No Undoing came before this note, so the removal never began, and Ended must drop the note
    // without a box.
    windows.Noted("the removal was cancelled; nothing was changed");
    windows.Ended();
    EXPECT_TRUE(h.Boxes().empty());
    EXPECT_FALSE(windows.Window().Loaded());
  }
  SetupHarness h;
  tools::remove::WindowRemovalProgress windows(h.toolkit);
  // The first Undoing is what brings the window up.
  windows.Undoing(1, 2, "C:\\Apps\\a.txt");
  EXPECT_TRUE(windows.Window().Visible());
  EXPECT_EQ(windows.Window().lblAction.Caption(), "Removing C:\\Apps\\a.txt");
  windows.Noted("the registry could not be saved: disk full");
  windows.Noted("the log 'C:\\Apps\\QLREMOVE.LOG' is kept: run the removal again to finish it");
  // The answer is queued first because Ended shows the box and needs the answer while it runs.
  h.driver.Answer(platform::toolkit::IDOK);
  windows.Ended();
  EXPECT_FALSE(windows.Window().Loaded());
  ASSERT_EQ(h.Boxes().size(), 1u);
  // The notes appear in the order they were given, one to a line, with no line break after the
  // last.
  EXPECT_EQ(h.Boxes()[0].text,
            "The removal stopped before its end.\n\nthe registry could not be saved: disk full\n"
            "the log 'C:\\Apps\\QLREMOVE.LOG' is kept: run the removal again to finish it");
  EXPECT_EQ(h.Boxes()[0].style, platform::toolkit::MB_ICONEXCLAMATION);
}

}  // namespace
}  // namespace removaltest
