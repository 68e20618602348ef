// The removal's progress: every change announced before it is undone, and a closing summary of what was taken back.
#include <gtest/gtest.h>

#include <sstream>

#include "RemovalFixture.h"
#include "remove/Remover.h"

namespace removaltest {
namespace {

struct Recorder : tools::remove::RemovalProgress {
  std::vector<std::string> undoing;
  std::vector<tools::remove::RemovalSummary> finished;
  void Undoing(std::size_t number, std::size_t total, const std::string& what) override {
    undoing.push_back(std::to_string(number) + "/" + std::to_string(total) + " " + what);
  }
  void Finished(const tools::remove::RemovalSummary& summary) override { finished.push_back(summary); }
};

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
  h.WriteFile("C:\\Apps\\readme.txt", "changed since");  // kept: it is not what was installed

  Recorder progress;
  std::vector<std::string> lines;
  const int status = tools::remove::RunRemoval(
      h.machine, nullptr, Failed(), [&](const std::string& l) { lines.push_back(l); }, progress);
  EXPECT_EQ(status, tools::remove::kIncomplete) << testing::PrintToString(lines);
  ASSERT_EQ(progress.undoing.size(), 3u) << testing::PrintToString(progress.undoing);
  EXPECT_EQ(progress.undoing[1], "2/3 C:\\Apps\\readme.txt");
  ASSERT_EQ(progress.finished.size(), 1u);
  const tools::remove::RemovalSummary& s = progress.finished[0];
  EXPECT_EQ(s.files, 0);
  EXPECT_EQ(s.directories, 0);  // the directory still holds the kept file
  EXPECT_EQ(s.registryEntries, 1);
  EXPECT_GE(s.kept, 1);
}

TEST(RemovalProgress, TheClosingLineSaysWhatWasUndone) {
  using tools::remove::DescribeRemoval;
  EXPECT_EQ(DescribeRemoval({7, 3, 12, 0}), "took back 7 files, 3 directories and 12 registry entries");
  EXPECT_EQ(DescribeRemoval({1, 0, 0, 1}), "took back 1 file; 1 change is kept (listed above)");
  EXPECT_EQ(DescribeRemoval({0, 0, 0, 0}), "took back nothing");

  std::ostringstream out;
  {
    platform::toolkit::headless::StatusLine line(out, {true, 80, std::chrono::seconds(5), {}});
    tools::remove::ConsoleRemovalProgress console(line, "qlremove");
    console.Undoing(1, 4, "C:\\Apps\\a.txt");
    console.Undoing(3, 4, "C:\\Apps");
    console.Finished({1, 1, 0, 0});
  }
  EXPECT_EQ(out.str(),
            "\rRemoving C:\\Apps\\a.txt  0%\x1b[K\rRemoving C:\\Apps  50%\x1b[K\r\x1b[K"
            "qlremove: took back 1 file and 1 directory\n");
}

}  // namespace
}  // namespace removaltest
