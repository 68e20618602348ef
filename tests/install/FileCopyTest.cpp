// Installing one file: how each answer of the version-installation service is met, what the user is asked, what
// the log records, and the names the service is given. Most cases run the machine's own service over real files;
// answers it never gives on this machine come from a scripted stand-in.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/FileNames.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "install/FileCopy.h"
#include "install/InstallRig.h"
#include "install/SharedFiles.h"
#include "platform/base/RuntimeError.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/version/Version.h"

namespace install {
namespace {

namespace fs = std::filesystem;
namespace tk = platform::toolkit;
namespace ver = platform::version;
using install_test::InstallRig;
using platform::DWORD;
using platform::UINT;
using platform::support::LogAction;
using platform::support::LogActionState;

// In the box with three buttons the second is Retry, and in the Yes/No box below it is No.
// Pressing Enter therefore neither quits nor skips a file.
constexpr int kPromptStyle = tk::MB_ABORTRETRYIGNORE + tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2;
constexpr int kFailStyle = tk::MB_OK + tk::MB_ICONEXCLAMATION;
constexpr int kConfirmStyle = tk::MB_YESNO + tk::MB_ICONQUESTION + tk::MB_DEFBUTTON2;

// These strings build on one another and must stay in this order: within one source file such
// constants are initialised from top to bottom.
const std::string kSrcDir = "C:\\Media\\";
const std::string kDestDir = "C:\\Melodora32\\";
const std::string kName = "MLCORE.DLL";
const std::string kDestPath = kDestDir + kName;

std::string Msg(int n) { return common::LoadMessageText(n); }
// The text of a question about the file: its full path, an empty line and the message. Boxes that
// report a failure use the bare message without the path.
std::string Prompt(int n) { return kDestPath + "\n\n" + Msg(n); }

// What the service was asked.
struct ServiceCall {
  DWORD uFlags = 0;
  // tempIn is the content of the name buffer as the installer passed it in, before a step of the
  // script writes to it.
  std::string src, dest, srcDir, destDir, tempIn;
};

// Answers the calls in order (0 once the script is used up) and records them. A step may name a temporary copy,
// which it then makes in the destination directory and returns, as the service does.
struct ScriptedService {
  // An empty tempName leaves the caller's buffer and its length untouched.
  struct Step {
    DWORD result;
    std::string tempName;
  };
  ScriptedService(InstallRig& rig, std::vector<Step> script) : r(rig), steps(std::move(script)) {}

  VerInstallFileCall Call() {
    // The function works on this object, so the service must outlive each call made through it;
    // its calls and its place in the script can be read here afterwards.
    return [this](DWORD uFlags, const char* src, const char* dest, const char* srcDir, const char* destDir, const char*,
                  char* tmp, UINT* len) -> DWORD {
      // Recorded first, since the step below may overwrite the buffer. strnlen stops at the given
      // length if no terminator is found.
      calls.push_back({uFlags, src, dest, srcDir, destDir, std::string(tmp, ::strnlen(tmp, *len))});
      // A 0 means installed, but nothing is written to the destination. Cases that run on this
      // script can judge calls, boxes and log, not the contents of the file.
      if (next >= steps.size()) return 0;
      const Step& s = steps[next++];
      if (!s.tempName.empty()) {
        r.h.WriteFile(kDestDir + s.tempName, "temporary copy");
        std::memcpy(tmp, s.tempName.c_str(), s.tempName.size() + 1);
        *len = static_cast<UINT>(s.tempName.size() + 1);
      }
      return s.result;
    };
  }

  InstallRig& r;
  std::vector<Step> steps;
  std::size_t next = 0;
  std::vector<ServiceCall> calls;
};

// The shared count of a file, when it has one.
std::optional<std::int32_t> SharedCount(InstallRig& r, const std::string& strPath) {
  platform::registry::HKEY k = 0;
  if (r.h.machine.Reg().RegOpenKeyA(platform::registry::HKEY_LOCAL_MACHINE, kSharedDllsKey, &k) !=
      platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::int32_t lngCount = 0;
  const bool fRead = fReadSharedCount(r.h.setup, k, strPath, lngCount);
  r.h.machine.Reg().RegCloseKey(k);
  return fRead ? std::optional<std::int32_t>(lngCount) : std::nullopt;
}

// The caller's part: the file's log action is open when InstallOneFile is called.
bool Install(InstallRig& r, const std::optional<VerInstallFileCall>& call = std::nullopt, bool fShared = false) {
  // InstallOneFile commits or aborts this action itself; the tests read its fate back through
  // FileAction. Left without a call, the installer uses the machine's own service.
  common::NewLogAction(r.h.setup, fShared ? "SharedFile" : "PrivateFile", common::Q(kDestPath));
  if (call) return InstallOneFile(r.h.setup, kSrcDir, kDestDir, kName, kName, fShared, *call);
  return InstallOneFile(r.h.setup, kSrcDir, kDestDir, kName, kName, fShared);
}

// The file's action: the last one opened for the destination.
std::optional<LogAction> FileAction(const InstallRig& r) {
  std::optional<LogAction> found;
  for (const LogAction& a : r.Actions()) {
    // Matching is by the quoted destination path, so directory actions in the same log are not
    // mistaken for the file's.
    if (a.data == common::Q(kDestPath)) found = a;
  }
  return found;
}

void ExpectAction(const InstallRig& r, LogActionState state, const std::vector<std::string>& notes) {
  const std::optional<LogAction> a = FileAction(r);
  // A failed ASSERT leaves only this helper, and the calling test goes on with its next line.
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->state, state);
  EXPECT_EQ(a->notes, notes);
  // Every way out of an installation has to close what it opened, or later log entries would land
  // inside this file's action.
  EXPECT_FALSE(r.h.support.fWithinAction()) << "an action was left open";
}

struct Box {
  std::string text;
  int style;
  // Most questions carry the set-up caption; a box with another title, such as the one that offers
  // to quit, names it as a third value.
  std::string title = install_test::kSetupCaption;
};

void ExpectBoxes(const InstallRig& r, const std::vector<Box>& expected) {
  const auto& shown = r.h.Boxes();
  // The counts must agree before the loop reads expected by the same index.
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].text, expected[i].text);
    EXPECT_EQ(shown[i].style, expected[i].style);
    EXPECT_EQ(shown[i].title, expected[i].title);
  }
}

TEST(InstallOneFile, AnswersEachResultOfTheService) {
  struct Case {
    const char* name;
    std::vector<ScriptedService::Step> script;
    std::vector<int> answers;
    bool expected;
    // The number of entries is also the number of calls expected: {0} means the service was not
    // asked again.
    std::vector<DWORD> flags;  // of each call made
    std::vector<Box> boxes;
    LogActionState state;
    std::vector<std::string> notes;
  };
  // A difference the way the service reports it after making a temporary copy: the language bit,
  // the general mismatch bit and the bit for the copy.
  const DWORD kDiffLang = ver::VIF_DIFFLANG | ver::VIF_MISMATCH | ver::VIF_TEMPFILE;
  // Once a script is used up the service answers 0, so a case with one step and two calls ends as
  // installed. Retrying repeats the call with flags 0, while a difference repeats it with
  // VIFF_FORCEINSTALL. The order of the tests on the result matters: an older source wins over a
  // language difference, and a bit the user can act on wins over a plain failure. So CANNOTCREATE
  // with OUTOFMEMORY asks, but CANNOTCREATE with CANNOTRENAME only reports, with the reason for
  // the first.
  const Case cases[] = {
      {"installed", {}, {}, true, {0}, {}, LogActionState::Committed, {Msg(2001)}},
      {"language difference alone is installed over without a question",
       {{ver::VIF_DIFFLANG, ""}},
       {},
       true,
       {0, ver::VIFF_FORCEINSTALL},
       {},
       LogActionState::Committed,
       {Msg(2001)}},
      {"code page or type difference likewise",
       {{ver::VIF_DIFFCODEPG | ver::VIF_DIFFTYPE, ""}},
       {},
       true,
       {0, ver::VIFF_FORCEINSTALL},
       {},
       LogActionState::Committed,
       {Msg(2001)}},
      {"older source with another language is current, not forced",
       {{ver::VIF_SRCOLD | kDiffLang, "VER0001.TMP"}},
       {},
       true,
       {0},
       {},
       LogActionState::Committed,
       {Msg(2000)}},
      {"an unlisted bit skips the file with the bare sentence",
       {{ver::VIF_CANNOTDELETECUR, ""}},
       {tk::IDOK},
       false,
       {0},
       {{Msg(444), kFailStyle}},
       LogActionState::Aborted,
       {}},
      {"a listed failure gives its reason",
       {{ver::VIF_CANNOTREADSRC, ""}},
       {tk::IDOK},
       false,
       {0},
       {{Msg(441) + Msg(444), kFailStyle}},
       LogActionState::Aborted,
       {}},
      {"the first failure bit decides",
       {{ver::VIF_CANNOTRENAME | ver::VIF_CANNOTCREATE, ""}},
       {tk::IDOK},
       false,
       {0},
       {{Msg(438) + Msg(444), kFailStyle}},
       LogActionState::Aborted,
       {}},
      {"a prompt comes before a failure",
       {{ver::VIF_CANNOTCREATE | ver::VIF_OUTOFMEMORY, ""}},
       {tk::IDRETRY},
       true,
       {0, 0},
       {{Prompt(437), kPromptStyle}},
       LogActionState::Committed,
       {Msg(2001)}},
      {"file in use, retried",
       {{ver::VIF_FILEINUSE, ""}},
       {tk::IDRETRY},
       true,
       {0, 0},
       {{Prompt(433), kPromptStyle}},
       LogActionState::Committed,
       {Msg(2001)}},
      {"out of space names the drive",
       {{ver::VIF_OUTOFSPACE, ""}},
       {tk::IDRETRY},
       true,
       {0, 0},
       {{Prompt(434) + "C:", kPromptStyle}},
       LogActionState::Committed,
       {Msg(2001)}},
      {"abort, quitting declined: tried again",
       {{ver::VIF_SHARINGVIOLATION, ""}},
       {tk::IDABORT, tk::IDNO},
       true,
       {0, 0},
       {{Prompt(436), kPromptStyle},
        {Msg(414) + "\n\n" + Msg(415) + "\n\n" + Msg(416), tk::MB_YESNO + tk::MB_ICONQUESTION + tk::MB_DEFBUTTON2,
         install_test::kMessageCaption}},
       LogActionState::Committed,
       {Msg(2001)}},
      {"ignore confirmed",
       {{ver::VIF_ACCESSVIOLATION, ""}},
       {tk::IDIGNORE, tk::IDYES},
       false,
       {0},
       {{Prompt(435), kPromptStyle}, {Prompt(435) + "\n\n" + Msg(446), kConfirmStyle}},
       LogActionState::Aborted,
       {}},
      {"ignore taken back: tried again",
       {{ver::VIF_ACCESSVIOLATION, ""}},
       {tk::IDIGNORE, tk::IDNO},
       true,
       {0, 0},
       {{Prompt(435), kPromptStyle}, {Prompt(435) + "\n\n" + Msg(446), kConfirmStyle}},
       LogActionState::Committed,
       {Msg(2001)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    // The source has to exist, or the question about a missing source would come before the
    // service is called.
    r.h.WriteFile(kSrcDir + kName, "source");
    ScriptedService service(r, c.script);
    // The driver hands these out in the order the boxes appear, so answers to a question and to
    // its follow-up stand side by side in the table.
    for (int answer : c.answers) r.h.driver.Answer(answer);

    EXPECT_EQ(Install(r, service.Call()), c.expected);

    ASSERT_EQ(service.calls.size(), c.flags.size());
    for (std::size_t i = 0; i < c.flags.size(); ++i) EXPECT_EQ(service.calls[i].uFlags, c.flags[i]) << i;
    ExpectBoxes(r, c.boxes);
    ExpectAction(r, c.state, c.notes);
    // The machine runs Windows NT: the long names go to the service as they are.
    EXPECT_EQ(service.calls.front().src, kName);
    EXPECT_EQ(service.calls.front().destDir, kDestDir);
    // The empty file made for the short name goes with a file that was skipped.
    if (!c.expected) {
      EXPECT_FALSE(r.h.Exists(kDestPath)) << "a skipped file left an empty file under its name";
    }
  }
}

// Only the empty file the installation made goes: a destination that was there, empty or not, stays as it was.
TEST(InstallOneFile, ASkippedFileLeavesWhatWasThereBefore) {
  // The empty file is the harder case: by its size it looks just like the one the installer makes,
  // so only knowing whether the name existed beforehand can tell them apart.
  for (const std::string before : {"", "older"}) {
    SCOPED_TRACE(before.empty() ? "empty before" : "with content before");
    InstallRig r;
    r.h.WriteFile(kSrcDir + kName, "source");
    // Written before the installation starts, so the installer finds the name taken and has
    // nothing of its own to remove.
    r.h.WriteFile(kDestPath, before);
    ScriptedService service(r, {{ver::VIF_CANNOTREADSRC, ""}});
    r.h.driver.Answer(tk::IDOK);

    EXPECT_FALSE(Install(r, service.Call()));

    ASSERT_TRUE(r.h.Exists(kDestPath));
    EXPECT_EQ(r.h.ReadFile(kDestPath), before);
  }
}

TEST(InstallOneFile, ForcedCallReusesTheTemporaryCopyAndTheCopyGoesAtTheEnd) {
  InstallRig r;
  r.h.WriteFile(kSrcDir + kName, "source");
  // A difference, then a forced call that meets a write-protected file, ignored.
  ScriptedService service(r, {{ver::VIF_DIFFLANG | ver::VIF_MISMATCH | ver::VIF_TEMPFILE, "VER00A1.TMP"},
                              {ver::VIF_WRITEPROT | ver::VIF_TEMPFILE, "VER00A1.TMP"}});
  // Both answers belong to the forced call: Ignore to the write-protection prompt and Yes to the
  // confirmation. The language difference asks nothing.
  r.h.driver.Answer(tk::IDIGNORE).Answer(tk::IDYES);

  EXPECT_FALSE(Install(r, service.Call()));

  ASSERT_EQ(service.calls.size(), 2u);
  EXPECT_EQ(service.calls[0].tempIn, "");
  // The name returned by the first call goes back in with the second, which lets the service use
  // the copy it has already made.
  EXPECT_EQ(service.calls[1].tempIn, "VER00A1.TMP");
  EXPECT_EQ(service.calls[1].uFlags, ver::VIFF_FORCEINSTALL);
  EXPECT_FALSE(r.h.Exists(kDestDir + "VER00A1.TMP")) << "the kept copy was not deleted";
  // The name lives in the set-up state, so if it stayed there the next file would start with the
  // name of a copy that is gone.
  EXPECT_TRUE(r.h.setup.fileCopy.strVerTempName.empty());
  ExpectAction(r, LogActionState::Aborted, {});
}

TEST(InstallOneFile, TheSecondIgnoreOfARunSkipsWithoutAsking) {
  InstallRig r;
  r.h.WriteFile(kSrcDir + kName, "source");
  // Three answers for two files: the first Ignore needs its Yes, the second stands alone. Both
  // installations share one rig, because the memory of the earlier warning is part of its set-up
  // state.
  r.h.driver.Answer(tk::IDIGNORE).Answer(tk::IDYES).Answer(tk::IDIGNORE);
  ScriptedService first(r, {{ver::VIF_FILEINUSE, ""}});
  ScriptedService second(r, {{ver::VIF_WRITEPROT, ""}});

  EXPECT_FALSE(Install(r, first.Call()));
  EXPECT_FALSE(Install(r, second.Call()));

  // The last box is the prompt for the second file, and no confirmation follows it.
  ExpectBoxes(
      r, {{Prompt(433), kPromptStyle}, {Prompt(433) + "\n\n" + Msg(446), kConfirmStyle}, {Prompt(432), kPromptStyle}});
  EXPECT_EQ(second.calls.size(), 1u);
}

TEST(InstallOneFile, AbortConfirmedEndsTheInstallationWithTheFileActionTakenBack) {
  InstallRig r;
  r.h.WriteFile(kSrcDir + kName, "source");
  ScriptedService service(r, {{ver::VIF_FILEINUSE, ""}});
  r.h.driver.Answer(tk::IDABORT).Answer(tk::IDYES).Answer(tk::IDOK);
  try {
    Install(r, service.Call());
    ADD_FAILURE() << "the installation went on";
  } catch (const common::SetupExit& e) {
    EXPECT_EQ(e.Code(), common::kExitUserAborted);
  }
  // The exception passes through InstallOneFile, yet the action must not stay open or count as
  // done: it is closed as aborted before the installation ends.
  EXPECT_EQ(FileAction(r)->state, LogActionState::Aborted);
}

TEST(InstallOneFile, WindowsNinetyFiveGetsShortNamesAndTheFileItsLongName) {
  InstallRig r;
  r.UseWindows95();
  // Blanks and more than eight characters in directories and names, so that each of them has a
  // short form different from the long one.
  const std::string strSrcDir = "C:\\Media Files\\Disk One\\";
  const std::string strDestDir = "C:\\Program Files\\Melodora Catalogue\\";
  const std::string strSrcName = "Melodora Engine.dll";
  const std::string strDestName = "Melodora Catalogue Engine.dll";
  r.WritePe(strSrcDir + strSrcName, {2, 1, 0, 7});

  // The machine's own service, watched on the way.
  std::vector<ServiceCall> calls;
  ver::VersionService& service = r.h.setup.version;
  // The checks inside run at the moment of the call, the only time the empty file can be seen: the
  // service then replaces it with the real contents.
  const VerInstallFileCall watched = [&](DWORD uFlags, const char* src, const char* dest, const char* srcDir,
                                         const char* destDir, const char* cur, char* tmp, UINT* len) {
    calls.push_back({uFlags, src, dest, srcDir, destDir, {}});
    // The empty file with the long name is there, so the destination has a short name.
    EXPECT_TRUE(r.h.Exists(strDestDir + strDestName));
    EXPECT_EQ(fs::file_size(r.h.Host(strDestDir + strDestName)), 0u);
    // Passed on unchanged, so the file is really copied and the checks after the call look at a
    // true result.
    return service.VerInstallFileA(uFlags, src, dest, srcDir, destDir, cur, tmp, len);
  };
  common::NewLogAction(r.h.setup, "SharedFile", common::Q(strDestDir + strDestName));
  EXPECT_TRUE(InstallOneFile(r.h.setup, strSrcDir, strDestDir, strSrcName, strDestName, true, watched));

  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].srcDir, common::GetShortPath(r.h.setup, strSrcDir));
  // Directory and name reach the service separately, so the short path of the whole file is cut
  // down to its last part for the comparison.
  EXPECT_EQ(calls[0].src, common::GetFileNamePart(common::GetShortPath(r.h.setup, strSrcDir + strSrcName)));
  EXPECT_EQ(calls[0].destDir, common::GetShortPath(r.h.setup, strDestDir));
  EXPECT_EQ(calls[0].dest, common::GetFileNamePart(common::GetShortPath(r.h.setup, strDestDir + strDestName)));
  // Without this the comparisons above could hold even if no short name had been used.
  EXPECT_NE(calls[0].dest, strDestName);

  // The file lies under its long name only, with the source's contents.
  std::vector<std::string> names;
  // The whole directory is listed, which also catches a leftover under the short name or a
  // temporary copy.
  for (const auto& e : fs::directory_iterator(r.h.Host(strDestDir))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{strDestName});
  EXPECT_EQ(r.h.ReadFile(strDestDir + strDestName), r.h.ReadFile(strSrcDir + strSrcName));

  std::optional<LogAction> fileAction;
  // FileAction looks for the usual destination path, which is not used here, so the action is
  // found by its key.
  for (const LogAction& a : r.Actions()) {
    if (a.key == "SharedFile") fileAction = a;
  }
  ASSERT_TRUE(fileAction.has_value());
  EXPECT_EQ(fileAction->notes, std::vector<std::string>{Msg(2001)});
  EXPECT_EQ(fileAction->state, LogActionState::Committed);
  EXPECT_EQ(SharedCount(r, strDestDir + strDestName), 1) << "new on the machine: its first user";
}

TEST(InstallOneFile, OverTheFileOnDiskWithTheMachinesService) {
  struct Case {
    const char* name;
    std::array<std::uint16_t, 4> source;
    std::uint16_t sourceLanguage;
    bool fAppPresent;
    bool expected;
    bool replaced;  // the destination now holds the source
    LogActionState state;
    std::vector<std::string> notes;
    // A file that existed without a count is taken to have one user already, so this installation
    // makes it 2. That holds also where the file on disk was kept as current; only an aborted
    // installation leaves no count.
    std::optional<std::int32_t> count;  // of the shared file afterwards (it existed without a count)
  };
  const Case cases[] = {
      {"newer source", {2, 0, 0, 0}, 0x0409, false, true, true, LogActionState::Committed, {Msg(2001)}, 2},
      {"equal version, another language: forced",
       {1, 5, 0, 0},
       0x0407,
       false,
       true,
       true,
       LogActionState::Committed,
       {Msg(2001)},
       2},
      {"older source: current", {1, 4, 0, 0}, 0x0409, false, true, false, LogActionState::Committed, {Msg(2000)}, 2},
      {"older source in another language: current",
       {1, 4, 0, 0},
       0x0407,
       false,
       true,
       false,
       LogActionState::Committed,
       {Msg(2000)},
       2},
      {"older source over an application already present",
       {1, 4, 0, 0},
       0x0409,
       true,
       false,
       false,
       LogActionState::Aborted,
       {},
       std::nullopt},
      {"newer source over an application already present",
       {2, 0, 0, 0},
       0x0409,
       true,
       true,
       true,
       LogActionState::Committed,
       {Msg(2001)},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    r.h.setup.fAppPresent = c.fAppPresent;
    // The closing text differs between the two files, so comparing contents shows which of them
    // ended up at the destination.
    r.WritePe(kSrcDir + kName, c.source, c.sourceLanguage, "source");
    r.WritePe(kDestPath, {1, 5, 0, 0}, 0x0409, "on disk");
    const std::string strSource = r.h.ReadFile(kSrcDir + kName);
    const std::string strOnDisk = r.h.ReadFile(kDestPath);

    // With no call given, the real service works on the files, including the second, forced call
    // where the language differs.
    EXPECT_EQ(Install(r, std::nullopt, true), c.expected);

    EXPECT_EQ(r.h.ReadFile(kDestPath), c.replaced ? strSource : strOnDisk);
    EXPECT_TRUE(r.h.Boxes().empty());
    ExpectAction(r, c.state, c.notes);
    EXPECT_EQ(SharedCount(r, kDestPath), c.count);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(r.h.Host(kDestDir))) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kName}) << "a temporary copy was left";
  }
}

TEST(InstallOneFile, WriteProtectedDestinationRetriedThenIgnored) {
  InstallRig r;
  r.WritePe(kSrcDir + kName, {2, 0, 0, 0});
  r.WritePe(kDestPath, {1, 0, 0, 0});
  const std::string strOnDisk = r.h.ReadFile(kDestPath);
  // Set only after the file has been written, and it stays set: retrying meets the same obstacle,
  // so the prompt comes twice before Ignore and its confirmation.
  r.h.setup.files.SetAttr(kDestPath, platform::runtime::kAttrReadOnly);
  r.h.driver.Answer(tk::IDRETRY).Answer(tk::IDIGNORE).Answer(tk::IDYES);

  EXPECT_FALSE(Install(r));

  ExpectBoxes(
      r, {{Prompt(432), kPromptStyle}, {Prompt(432), kPromptStyle}, {Prompt(432) + "\n\n" + Msg(446), kConfirmStyle}});
  EXPECT_EQ(r.h.ReadFile(kDestPath), strOnDisk);
  // Kept in the set-up state for the rest of the run; a later Ignore is then taken without the
  // confirmation.
  EXPECT_TRUE(r.h.setup.fileCopy.fIgnoreWarned);
  ExpectAction(r, LogActionState::Aborted, {});
}

TEST(InstallOneFile, BeforeTheCopy) {
  {
    SCOPED_TRACE("a missing source ignored: nothing is copied");
    InstallRig r;
    bool fCalled = false;
    // One answer is enough: the question about a missing source is not followed by the
    // confirmation that a failed copy brings.
    r.h.driver.Answer(tk::IDIGNORE);
    EXPECT_FALSE(Install(r, VerInstallFileCall([&](DWORD, const char*, const char*, const char*, const char*,
                                                   const char*, char*, UINT*) -> DWORD {
                           fCalled = true;
                           return 0;
                         })));
    // Giving up on the source has to end the work before the service is reached and before an
    // empty file is made under the destination's name.
    EXPECT_FALSE(fCalled);
    ExpectAction(r, LogActionState::Aborted, {});
    EXPECT_FALSE(r.h.Exists(kDestPath));
  }
  {
    SCOPED_TRACE("a missing destination directory is made, each level its own action");
    InstallRig r;
    r.WritePe(kSrcDir + kName, {1, 0, 0, 0});
    // Opened by hand, because the Install helper always uses the plain destination directory.
    common::NewLogAction(r.h.setup, "PrivateFile", common::Q(kDestDir + "Data\\" + kName));
    EXPECT_TRUE(InstallOneFile(r.h.setup, kSrcDir, kDestDir + "Data\\", kName, kName, false));
    std::vector<std::string> made;
    for (const LogAction& a : r.Actions()) {
      // The directory actions are made while the file's own action is open, and each is committed
      // for itself.
      if (a.key == "CreateDir" && a.state == LogActionState::Committed) made.push_back(a.data);
    }
    // The parent comes first. Both levels are new, since the rig starts without the destination
    // directory.
    EXPECT_EQ(made, (std::vector<std::string>{"\"C:\\Melodora32\"", "\"C:\\Melodora32\\Data\""}));
    EXPECT_EQ(r.h.ReadFile(kDestDir + "Data\\" + kName), r.h.ReadFile(kSrcDir + kName));
  }
  {
    SCOPED_TRACE("a destination directory the user gives up on");
    InstallRig r;
    r.WritePe(kSrcDir + kName, {1, 0, 0, 0});
    // A file with the directory's name makes each attempt to create it fail, and the single Ignore
    // answers the box that follows.
    r.h.WriteFile("C:\\Melodora32", "a file in the way");
    r.h.driver.Answer(tk::IDIGNORE);
    // Logged under the usual destination path, so that ExpectAction finds the action again.
    common::NewLogAction(r.h.setup, "PrivateFile", common::Q(kDestPath));
    EXPECT_FALSE(InstallOneFile(r.h.setup, kSrcDir, kDestDir, kName, kName, false));
    ExpectAction(r, LogActionState::Aborted, {});
  }
}

TEST(InstallOneFile, NoShortNameOnWindowsNinetyFiveEndsTheInstallation) {
  InstallRig r;
  r.UseWindows95();
  r.WritePe(kSrcDir + kName, {1, 0, 0, 0});
  r.h.driver.Answer(tk::IDOK).Answer(tk::IDOK);
  bool fCalled = false;
  const VerInstallFileCall call = [&](DWORD, const char*, const char*, const char*, const char*, const char*, char*,
                                      UINT*) -> DWORD {
    fCalled = true;
    return 0;
  };
  // A name no file can have: the empty file cannot be made, so the destination has no short name.
  common::NewLogAction(r.h.setup, "PrivateFile", common::Q(kDestDir + "ML|CORE.DLL"));
  try {
    // Only the destination name is invalid. The source exists and has a short name, so the end can
    // come only from the destination.
    InstallOneFile(r.h.setup, kSrcDir, kDestDir, kName, "ML|CORE.DLL", false, call);
    ADD_FAILURE() << "the installation went on";
  } catch (const common::SetupExit& e) {
    EXPECT_EQ(e.Code(), common::kExitFatal);
  }
  // The check on the short name comes before the copy, so the service is not given an unusable
  // name.
  EXPECT_FALSE(fCalled);
  ASSERT_FALSE(r.h.Boxes().empty());
  // Only the first box is compared: it joins the description of the runtime error with message
  // 507, with an empty line between them.
  EXPECT_EQ(r.h.Boxes()[0].text, platform::RuntimeErrorDescription(platform::errFileNotFound) + "\n\n" + Msg(507));
  EXPECT_EQ(r.h.Boxes()[0].style, kFailStyle);
}

}  // namespace
}  // namespace install
