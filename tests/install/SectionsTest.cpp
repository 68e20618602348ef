/*
 * Runs the installer's file section against a rig machine and checks everything it leaves behind:
 * copied files, message boxes, log actions, registration entries and progress texts. A typical
 * test writes source files and a SETUP.LST, counts the space, queues the user's answers and then
 * calls InstallFileSection. The order matters: the count gives the progress bar its total, the
 * watch must exist before the first update, and answers must be waiting before a box opens. The
 * last tests call the temporary-file and replace-warning functions directly, without a list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "install/DiskSpace.h"
#include "install/SectionRig.h"
#include "install/Sections.h"
#include "install/SharedFiles.h"
#include "platform/base/RuntimeError.h"
#include "platform/registry/Registry.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/Toolkit.h"

namespace sectiontest {
namespace {

using common::LoadMessageText;
using platform::support::LogActionState;

// The directory part must match the strTempCopyDir that SectionRig sets; the file name is the one
// the installer adds to it.
const char* const kTempFile = "C:\\windows\\temp\\QLXFER.TMP";

// Counts the sections as the main sequence does before copying, so that the progress has its total.
void CountSpace(SectionRig& rig) {
  common::Setup& s = rig.h.setup;
  // The letters, the table and the total all start empty, so the total stands for this one count
  // of "Files" and the percentages below can be worked out from the list alone.
  s.diskSpace.strDriveLetters.clear();
  s.diskSpace.DriveSpaceTable.clear();
  s.diskSpace.lngBytesTotal = 0;
  install::ComputeSectionSpace(s, "Files");
}

// Directory actions are left out because a copy into a new directory may log one of its own, which
// would shift the indexes and counts that the tests check.
std::vector<platform::support::LogAction> FileActions(const SectionRig& rig) {
  std::vector<platform::support::LogAction> result;
  for (const auto& a : rig.Actions()) {
    if (a.key != "CreateDir") result.push_back(a);
  }
  return result;
}

// The progress texts shown, in order. Each update of the bar erases the one before, so they are taken as they are
// shown: at every DoEvents (the section lets events through after each file's update), and when asked.
class ProgressWatch : public tk::Observer {
 public:
  // Taking the current generation as seen means that whatever was drawn before the watch began is
  // not reported. Declare the watch after the rig, so that it is destroyed first and can still
  // reach the toolkit to remove itself.
  explicit ProgressWatch(SectionRig& rig) : rig_(rig), seen_(rig.Copy().picStatus.DrawingGeneration()) {
    rig_.h.toolkit.AddObserver(*this);
  }
  ~ProgressWatch() override { rig_.h.toolkit.RemoveObserver(*this); }
  // The toolkit knows the observer by this very object. A copy would never have been added, yet
  // its destructor would still try to remove it.
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  void EventsProcessed() override { Look(); }
  // Not const, because it looks once more before answering: a text drawn after the last DoEvents
  // would otherwise be lost.
  const std::vector<std::string>& Texts() {
    Look();
    return texts_;
  }

 private:
  void Look() {
    const tk::PictureBox& pic = rig_.Copy().picStatus;
    // Events are processed more often than the bar is drawn, so an unchanged generation means the
    // text was already taken. Comparing texts instead would drop a second update that happens to
    // show the same percentage.
    if (pic.DrawingGeneration() == seen_) return;
    seen_ = pic.DrawingGeneration();
    if (!pic.LastText().empty()) texts_.push_back(pic.LastText());  // not the empty box of a load
  }
  SectionRig& rig_;
  std::uint64_t seen_;
  std::vector<std::string> texts_;
};

// Whether big.dat has a shared-file count.
bool MachineValueExists(SectionRig& rig) {
  namespace reg = platform::registry;
  auto& r = rig.h.machine.Reg();
  reg::HKEY k = 0;
  // A missing key is a normal outcome here: it means that no shared file was ever counted, so the
  // answer is false and not a test failure.
  if (r.RegOpenKeyA(reg::HKEY_LOCAL_MACHINE, install::kSharedDllsKey, &k) != platform::ERROR_SUCCESS) return false;
  platform::DWORD type = 0, size = 0;
  // The value is named by the full destination path. With a null data pointer only type and size
  // are asked for, which is enough to tell whether the value exists.
  const bool fExists =
      r.RegQueryValueExA(k, "C:\\App\\big.dat", nullptr, &type, nullptr, &size) == platform::ERROR_SUCCESS;
  r.RegCloseKey(k);
  return fExists;
}

// Sets the version that Wine reports, so it must run before the code under test asks for it. A
// failed ASSERT leaves only this function; the calling test goes on.
void SetWindowsVersion(SectionRig& rig, const char* wineName) {
  namespace reg = platform::registry;
  auto& r = rig.h.machine.Reg();
  reg::HKEY k = 0;
  ASSERT_EQ(r.RegCreateKeyA(reg::HKEY_CURRENT_USER, "Software\\Wine", &k), platform::ERROR_SUCCESS);
  const std::string value(wineName);
  // The size of REG_SZ data includes the terminating zero, hence size() + 1.
  ASSERT_EQ(r.RegSetValueExA(k, "Version", 0, reg::REG_SZ, reinterpret_cast<const platform::BYTE*>(value.c_str()),
                             static_cast<platform::DWORD>(value.size() + 1)),
            platform::ERROR_SUCCESS);
  r.RegCloseKey(k);
}

// four.txt does exist on the media, so its absence from C:\App can only come from the gap at
// File3. The two files of 1 and 2 bytes move the bar equally, to 50%, because space is counted in
// whole clusters; plain bytes would give 33%.
TEST(InstallFileSection, TheSectionEndsAtTheFirstMissingLine) {
  SectionRig rig;
  rig.h.WriteFile("C:\\media\\one.txt", "1");
  rig.h.WriteFile("C:\\media\\two.txt", "22");
  rig.h.WriteFile("C:\\media\\four.txt", "4444");
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,,one.txt,one.txt,C:\\App,,,12/1/1997,1\r\n"
      "File2=1,,two.txt,two.txt,C:\\App,,,12/1/1997,2\r\n"
      "File4=1,,four.txt,four.txt,C:\\App,,,12/1/1997,4\r\n");
  CountSpace(rig);
  ProgressWatch progress(rig);
  install::InstallFileSection(rig.h.setup, "Files");

  EXPECT_EQ(rig.h.ReadFile("C:\\App\\one.txt"), "1");
  EXPECT_EQ(rig.h.ReadFile("C:\\App\\two.txt"), "22");
  EXPECT_FALSE(rig.h.Exists("C:\\App\\four.txt"));
  // The label keeps the last destination handled, which also shows that File4 was never begun.
  EXPECT_EQ(rig.Copy().lblDestFile.Caption(), "C:\\App\\two.txt");
  const auto actions = FileActions(rig);
  ASSERT_EQ(actions.size(), 2u);
  for (const auto& a : actions) {
    EXPECT_EQ(a.key, "PrivateFile");
    EXPECT_EQ(a.state, LogActionState::Committed);
  }
  // The log holds the path in quotation marks, so the quotes belong to the expected data.
  EXPECT_EQ(actions[1].data, "\"C:\\App\\two.txt\"");
  // The space count stopped at the same gap, so the bar reaches its end with File2.
  EXPECT_EQ(progress.Texts(), (std::vector<std::string>{"50%", "99%"}));
}

// An x in the second field says that more pieces follow; the last piece leaves it empty. Only
// File1 names the directory, the flags and the size, and the later pieces rely on it. The size,
// 18, is that of the joined file: 6 + 7 + 5 bytes.
TEST(InstallFileSection, ASplitFileOverThreeDisksOnRemovableMedia) {
  SectionRig rig;
  // The drive type decides whether disks are asked for at all; a fixed drive would give no
  // prompts.
  rig.h.MapDrive('A', platform::kernel::DRIVE_REMOVABLE);
  common::Setup& s = rig.h.setup;
  s.strMediaDir = "A:\\";
  rig.h.WriteFile("A:\\big.1", "first-");
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,x,big.1,big.dat,C:\\App,,$(Shared),12/1/1997,18\r\n"
      "File2=2,x,big.2,big.dat\r\n"
      "File3=3,,big.3,big.dat\r\n");
  CountSpace(rig);
  ProgressWatch progress(rig);
  // The user changes the disk when asked for it.
  rig.h.driver.OnBox([&](const tk::MessageBoxRequest&) -> std::optional<int> {
    // The handlers serve the boxes in the order they were added. Each piece appears only while its
    // prompt is open, so a copy that did not wait for the answer would find no source.
    rig.h.WriteFile("A:\\big.2", "second-");
    return tk::IDOK;
  });
  rig.h.driver.OnBox([&](const tk::MessageBoxRequest&) -> std::optional<int> {
    rig.h.WriteFile("A:\\big.3", "third");
    return tk::IDOK;
  });
  install::InstallFileSection(s, "Files");

  const std::string strPrompt = LoadMessageText(423) + "\n" + LoadMessageText(424);
  EXPECT_EQ(rig.BoxTexts(), (std::vector<std::string>{strPrompt + "2" + LoadMessageText(425) + "A:",
                                                      strPrompt + "3" + LoadMessageText(425) + "A:"}));
  EXPECT_EQ(rig.h.Boxes()[0].style, tk::MB_OKCANCEL + tk::MB_ICONEXCLAMATION);
  EXPECT_EQ(rig.h.ReadFile("C:\\App\\big.dat"), "first-second-third");
  // The rig starts with disk 1 in the drive, which is why there are two prompts for three disks.
  EXPECT_EQ(s.intCurrentDisk, 3);
  // Zero means that no temporary file is open. It has to be reset after the last piece, or the
  // next file would seem to continue this one.
  EXPECT_EQ(s.sections.intTempFileNo, 0);
  EXPECT_FALSE(rig.h.Exists(kTempFile));
  const auto actions = FileActions(rig);
  ASSERT_EQ(actions.size(), 1u);
  // The action takes its kind from File1, where $(Shared) stands, although no count is made for
  // the joined file.
  EXPECT_EQ(actions[0].key, "SharedFile");
  EXPECT_EQ(actions[0].state, LogActionState::Committed);
  // The last piece carries no shared flag: a split file is never counted.
  EXPECT_FALSE(MachineValueExists(rig));
  // Only File1 has a size, so the pieces do not move the bar one by one. The whole file is the
  // whole total, and the bar is held at 99% instead of 100%.
  EXPECT_EQ(progress.Texts(), std::vector<std::string>{"99%"});
}

// Checks that Ignore drops the whole split file and not just one piece: nothing reaches C:\App,
// the temporary file is given up, and File3 is passed over without a prompt.
TEST(InstallFileSection, IgnoringAFailedPieceSkipsTheRestOfTheSplitFile) {
  SectionRig rig;
  rig.h.MapDrive('A', platform::kernel::DRIVE_REMOVABLE);
  common::Setup& s = rig.h.setup;
  s.strMediaDir = "A:\\";
  rig.h.WriteFile("A:\\big.1", "first-");
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,x,big.1,big.dat,C:\\App,,,12/1/1997,18\r\n"
      "File2=2,x,big.2,big.dat\r\n"
      "File3=3,,big.3,big.dat\r\n"
      "File4=3,,after.txt,after.txt,C:\\App,,,12/1/1997,1\r\n");
  rig.h.WriteFile("A:\\after.txt", "a");
  CountSpace(rig);
  // Disk 2 comes; meanwhile the temporary file can no longer be written to.
  rig.h.driver.OnBox([&](const tk::MessageBoxRequest&) -> std::optional<int> {
    rig.h.WriteFile("A:\\big.2", "second-");
    // Reopening under the same number for reading only leaves intTempFileNo looking valid, so the
    // failure comes at the write of the second piece and not earlier.
    rig.h.files.Close(s.sections.intTempFileNo);
    rig.h.files.Open(kTempFile, platform::runtime::OpenMode::Binary, s.sections.intTempFileNo,
                     platform::runtime::OpenAccess::Read);
    return tk::IDOK;
  });
  // Queued after the handler above, so it answers the second box, the write error, and not the
  // disk prompt.
  rig.h.driver.Answer(tk::IDIGNORE);
  install::InstallFileSection(s, "Files");

  ASSERT_EQ(rig.h.Boxes().size(), 2u);  // no prompt for disk 3
  EXPECT_TRUE(Contains(rig.h.Boxes()[1].text, LoadMessageText(405) + "\nA:\\big.2\n\n" + LoadMessageText(406)));
  // The second button is Retry, so pressing Enter tries again and neither ends the setup nor loses
  // the file.
  EXPECT_EQ(rig.h.Boxes()[1].style, tk::MB_ABORTRETRYIGNORE + tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2);
  EXPECT_FALSE(rig.h.Exists("C:\\App\\big.dat"));
  EXPECT_EQ(s.sections.intTempFileNo, 0);
  EXPECT_EQ(rig.h.ReadFile("C:\\App\\after.txt"), "a");  // the next file goes on as usual
  const auto actions = FileActions(rig);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].data, "\"C:\\App\\big.dat\"");
  // One action covers all the pieces. It is aborted as a whole, and the action of after.txt is
  // then committed separately.
  EXPECT_EQ(actions[0].state, LogActionState::Aborted);
  EXPECT_EQ(actions[1].state, LogActionState::Committed);
}

TEST(InstallFileSection, AFixedDiskSourceIsNeverAskedFor) {
  SectionRig rig;
  rig.h.WriteFile("C:\\media\\one.txt", "1");
  rig.h.WriteFile("C:\\media\\two.txt", "2");
  // The disk number changes from 1 to 2 between the lines, which on a removable drive would bring
  // up a prompt.
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,,one.txt,one.txt,C:\\App,,,12/1/1997,1\r\n"
      "File2=2,,two.txt,two.txt,C:\\App,,,12/1/1997,1\r\n");
  CountSpace(rig);
  install::InstallFileSection(rig.h.setup, "Files");
  EXPECT_TRUE(rig.h.Boxes().empty());
  EXPECT_EQ(rig.h.ReadFile("C:\\App\\two.txt"), "2");
  // The disk number is still followed, even though nobody was asked to change anything.
  EXPECT_EQ(rig.h.setup.intCurrentDisk, 2);
}

// The click comes while the section lets events through after a file. Yes leaves with an exit code
// before two.txt; No lets the section run to its end, which shows as an empty exit code.
TEST(InstallFileSection, CancelInTheCopyWindowActsBetweenTwoFiles) {
  struct Case {
    int intAnswer;
    std::optional<int> exitCode;
    bool fSecondCopied;
  };
  for (const Case& c : {Case{tk::IDYES, common::kExitUserLeft, false}, Case{tk::IDNO, std::nullopt, true}}) {
    SectionRig rig;
    rig.h.WriteFile("C:\\media\\one.txt", "1");
    rig.h.WriteFile("C:\\media\\two.txt", "2");
    rig.WriteList(
        "[Files]\r\n"
        "File1=1,,one.txt,one.txt,C:\\App,,,12/1/1997,1\r\n"
        "File2=1,,two.txt,two.txt,C:\\App,,,12/1/1997,1\r\n");
    CountSpace(rig);
    install::ShowCopyWindow(rig.h.setup);
    bool fPressed = false;
    rig.h.driver.OnEvents([&](tk::UserInput& user) {
      // Events are processed many times in a run; the flag limits the test to one click and so to
      // one question.
      if (fPressed) return;
      fPressed = true;
      user.Click(rig.Copy().cmdExit);
    });
    rig.h.driver.Answer(c.intAnswer);

    EXPECT_EQ(ExitCodeOf([&] { install::InstallFileSection(rig.h.setup, "Files"); }), c.exitCode);
    // Only the first box is compared, so the check holds for both answers whatever follows it.
    EXPECT_EQ(rig.BoxTexts().front(), LoadMessageText(411));
    EXPECT_TRUE(rig.h.Exists("C:\\App\\one.txt"));
    EXPECT_EQ(rig.h.Exists("C:\\App\\two.txt"), c.fSecondCopied);
  }
}

// The register field is treated in four ways: $(DLLSelfRegister) is kept as it stands, the bare
// b.reg gets the destination directory, the full path C:\Regs\c.reg is left alone, and an empty
// field gives no entry.
TEST(InstallFileSection, RecordsWhatIsToBeRegistered) {
  SectionRig rig;
  for (const char* name : {"a.dll", "b.ocx", "c.exe", "d.dll", "AUTMGR32.EXE", "racmgr32.exe"}) {
    rig.h.WriteFile(std::string("C:\\media\\") + name, "x");
  }
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,,a.dll,a.dll,C:\\App,$(DLLSelfRegister),,12/1/1997,1\r\n"
      "File2=1,,b.ocx,b.ocx,C:\\App,b.reg,,12/1/1997,1\r\n"
      "File3=1,,c.exe,c.exe,C:\\App,C:\\Regs\\c.reg,,12/1/1997,1\r\n"
      "File4=1,,d.dll,d.dll,C:\\App,,,12/1/1997,1\r\n"
      "File5=1,,AUTMGR32.EXE,AUTMGR32.EXE,C:\\Tools,,,12/1/1997,1\r\n"
      "File6=1,,racmgr32.exe,racmgr32.exe,C:\\Tools,,,12/1/1997,1\r\n");
  CountSpace(rig);
  install::InstallFileSection(rig.h.setup, "Files");

  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& e : rig.h.setup.RegistrationList) list.emplace_back(e.strFilename, e.strRegister);
  EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{
                      {"C:\\App\\a.dll", "$(DLLSelfRegister)"},
                      {"C:\\App\\b.ocx", "C:\\App\\b.reg"},
                      {"C:\\App\\c.exe", "C:\\Regs\\c.reg"},
                  }));
  // These two programs are recognised by name and their installed paths remembered. The second
  // comes out in capitals although the list spells it in lower case.
  EXPECT_EQ(rig.h.setup.strAutMgrPath, "C:\\Tools\\AUTMGR32.EXE");
  EXPECT_EQ(rig.h.setup.strRacMgrPath, "C:\\Tools\\RACMGR32.EXE");
}

// File1 is not copied because the file on disk is newer than 12/1/1997, yet it is still registered
// and still moves the bar to 50%. File2 has the same name but another directory, and must be
// handled as a file of its own.
TEST(InstallFileSection, AFileFoundCurrentStillCountsAndANextLineOfTheSameNameIsInstalled) {
  SectionRig rig;
  rig.h.WriteFile("C:\\media\\same.dll", "new");
  rig.h.WriteFile("C:\\Sys\\same.dll", "on disk");  // written now: later than the line's date
  rig.WriteList(
      "[Files]\r\n"
      "File1=1,,same.dll,same.dll,C:\\Sys,$(DLLSelfRegister),,12/1/1997,3\r\n"
      "File2=1,,same.dll,same.dll,C:\\App,,,12/1/1997,3\r\n");
  CountSpace(rig);
  ProgressWatch progress(rig);
  rig.h.driver.Answer(tk::IDNO);  // replacing the existing private file is fine
  install::InstallFileSection(rig.h.setup, "Files");

  EXPECT_EQ(rig.h.ReadFile("C:\\Sys\\same.dll"), "on disk");
  EXPECT_EQ(rig.h.ReadFile("C:\\App\\same.dll"), "new");
  ASSERT_EQ(rig.h.setup.RegistrationList.size(), 1u);
  EXPECT_EQ(rig.h.setup.RegistrationList[0].strFilename, "C:\\Sys\\same.dll");
  const auto actions = FileActions(rig);
  ASSERT_EQ(actions.size(), 2u);
  // The note in the log explains why the first action copied nothing.
  EXPECT_EQ(actions[0].notes, std::vector<std::string>{LoadMessageText(2000)});
  EXPECT_EQ(progress.Texts(), (std::vector<std::string>{"50%", "99%"}));
}

// On Windows 95 the file is passed over: its action is aborted and message 2208 names it. On NT it
// is copied like any other file and no such message is logged.
TEST(InstallFileSection, Ctl3dIsForWindowsNtOnly) {
  struct Case {
    const char* strWindows;
    bool fCopied;
  };
  for (const Case& c : {Case{"win95", false}, Case{"nt40", true}}) {
    SectionRig rig;
    SetWindowsVersion(rig, c.strWindows);
    rig.h.WriteFile("C:\\media\\ctl3d32.dll", "x");
    rig.WriteList("[Files]\r\nFile1=1,,ctl3d32.dll,Ctl3d32.dll,C:\\Sys,,,12/1/1997,1\r\n");
    CountSpace(rig);
    install::InstallFileSection(rig.h.setup, "Files");

    EXPECT_EQ(rig.h.Exists("C:\\Sys\\Ctl3d32.dll"), c.fCopied) << c.strWindows;
    const auto actions = FileActions(rig);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].state, c.fCopied ? LogActionState::Committed : LogActionState::Aborted);
    bool fNoted = false;
    for (const auto& m : rig.Messages()) fNoted = fNoted || m.text == LoadMessageText(2208, "Ctl3d32.dll");
    EXPECT_EQ(fNoted, !c.fCopied) << c.strWindows;
  }
}

// The first request is 0xFC00, or 64512 bytes. With a limit of 20000, halving gives 32256 and then
// 16128, which fits. With a limit of 4000 no size down to 4096 can be had, so the user is asked
// and the piece is skipped.
TEST(AppendToTempFile, OutOfMemoryHalvesTheChunkDownTo4096Bytes) {
  struct Case {
    std::size_t largestBuffer;  // buffers above this size cannot be had
    std::int16_t intExpected;
  };
  for (const Case& c : {Case{20000, install::kAppended}, Case{4000, install::kSkipped}}) {
    SectionRig rig;
    common::Setup& s = rig.h.setup;
    std::string piece;
    // The 26-letter cycle does not divide the chunk sizes evenly (16128 leaves 8), so a chunk
    // written twice, dropped or out of order would change the content.
    for (int i = 0; i < 100000; ++i) piece += static_cast<char>('a' + i % 26);
    rig.h.WriteFile("C:\\media\\big.1", piece);
    // AppendToTempFile writes to the file whose number is in intTempFileNo, so that file must be
    // open before the call.
    s.sections.intTempFileNo = install::OpenTempCopyFile(s);
    ASSERT_GT(s.sections.intTempFileNo, 0);
    std::vector<std::size_t> asked;
    const install::ChunkAllocator allocate = [&](std::size_t size) {
      asked.push_back(size);
      if (size > c.largestBuffer) throw platform::RuntimeError(14);
      return std::vector<platform::BYTE>(size);
    };
    if (c.intExpected == install::kSkipped) rig.h.driver.Answer(tk::IDIGNORE);

    EXPECT_EQ(install::AppendToTempFile(s, "C:\\media\\big.1", allocate), c.intExpected);
    // The test opened the file itself, so it closes it before reading the content back.
    rig.h.files.Close(s.sections.intTempFileNo);
    if (c.intExpected == install::kAppended) {
      EXPECT_EQ(rig.h.ReadFile(kTempFile), piece);
      EXPECT_EQ(asked.front(), 0xFC00u);
      EXPECT_TRUE(rig.h.Boxes().empty());
    } else {
      ASSERT_EQ(rig.h.Boxes().size(), 1u);
      EXPECT_TRUE(Contains(rig.h.Boxes()[0].text, LoadMessageText(437) + "\nC:\\media\\big.1"));
      EXPECT_EQ(rig.h.ReadFile(kTempFile), "");
    }
  }
}

// The directory does not exist, so each attempt fails. Retry makes a second attempt and with it a
// second box; Ignore then returns -1, which cannot be mistaken for an open file's number.
TEST(OpenTempCopyFile, IgnoreWhenTheFileCannotBeMade) {
  SectionRig rig;
  rig.h.setup.strTempCopyDir = "C:\\nowhere\\";
  rig.h.driver.Answer(tk::IDRETRY).Answer(tk::IDIGNORE);
  EXPECT_EQ(install::OpenTempCopyFile(rig.h.setup), -1);
  ASSERT_EQ(rig.h.Boxes().size(), 2u);
  EXPECT_EQ(rig.h.Boxes()[0].text, LoadMessageText(421) + "\n\nC:\\nowhere\\QLXFER.TMP\n\n" + LoadMessageText(422));
  EXPECT_EQ(rig.h.Boxes()[0].title, "Setup Message");
}

TEST(WarnReplaceExisting, AskedOnceARunAndYesEndsTheInstallation) {
  struct Case {
    int intAnswer;
    std::optional<int> exitCode;
  };
  for (const Case& c : {Case{tk::IDNO, std::nullopt}, Case{tk::IDYES, common::kExitFatal}}) {
    SectionRig rig;
    rig.h.WriteFile("C:\\App\\a.txt", "old");
    rig.h.WriteFile("C:\\App\\b.txt", "old");
    rig.h.driver.Answer(c.intAnswer);
    // Both calls share one lambda: after Yes the first call leaves through the exit, and the
    // second is never reached.
    EXPECT_EQ(ExitCodeOf([&] {
                install::WarnReplaceExisting(rig.h.setup, "C:\\App\\a.txt");
                install::WarnReplaceExisting(rig.h.setup, "C:\\App\\b.txt");
              }),
              c.exitCode);
    const auto texts = rig.BoxTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "C:\\App\\a.txt\n\n" + LoadMessageText(457) + "\n\n" + LoadMessageText(459));
    if (c.exitCode) {
      // Yes brings a second box before the exit. The size is asserted first because the next line
      // indexes the list.
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts[1], LoadMessageText(460));
    } else {
      EXPECT_EQ(texts.size(), 1u);  // b.txt is not asked about
    }
  }
}

}  // namespace
}  // namespace sectiontest
