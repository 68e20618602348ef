/*
 * Checks what happens before the first dialog: splitting and checking the command line, finding
 * the Windows and temporary directories, testing drives and telling Windows versions apart. Each
 * test builds a Rig, a machine of its own with files, registry, disks and prepared answers, and
 * calls the startup function on the rig's Setup. Results are then read from that Setup, and
 * prompts from the list of recorded boxes. The tables hold the edge cases, one input per row.
 * Answers and environment values must be in place before the call, because the functions ask and
 * read while they run.
 */
#include <gtest/gtest.h>

#include "common/Messages.h"
#include "common/PlatformTests.h"
#include "common/Quit.h"
#include "driver/DriverRig.h"
#include "driver/Startup.h"
#include "platform/registry/Registry.h"
#include "platform/toolkit/MessageBox.h"

namespace drivertest {
namespace {

using common::SetupExit;

// ---- Command line ----

struct CommandLineCase {
  const char* name;
  const char* line;
  // 452 stands for a malformed line, 451 for a missing log and 453 for a missing removal utility.
  int message;  // 0: accepted
  // The three paths are compared only for accepted lines, so rejected rows leave them out.
  const char* media = "";
  const char* log = "";
  const char* removal = "";
};

// These three paths contain blanks and therefore survive only in quotes.
const char* const kMedia = R"(C:\media dir)";
const char* const kLog = R"(C:\windows\setup log.tmp)";
const char* const kRemoval = R"(C:\windows\ql remove.exe)";

// A hyphen or slash ends an unquoted argument: C:\my-media gives C:\my, and the next argument
// would start with -media, which is refused as an option. Quoted arguments need no blank between
// them. Exactly three arguments are accepted; two or four give 452.
const CommandLineCase kCommandLines[] = {
    {"ThreeQuotedPaths", R"("C:\media dir" "C:\windows\setup log.tmp" "C:\windows\ql remove.exe")", 0, kMedia, kLog,
     kRemoval},
    {"BlanksAroundAndBetween", R"(   "C:\media dir"    "C:\windows\setup log.tmp"   "C:\windows\ql remove.exe"   )", 0,
     kMedia, kLog, kRemoval},
    {"UnquotedPaths", R"(C:\media C:\windows\temp.log C:\windows\qlremove.exe)", 0, R"(C:\media)",
     R"(C:\windows\temp.log)", R"(C:\windows\qlremove.exe)"},
    {"QuotesDirectlyFollowed", R"("C:\media dir""C:\windows\setup log.tmp""C:\windows\ql remove.exe")", 0, kMedia, kLog,
     kRemoval},
    {"UnquotedHyphenEndsTheArgument", R"(C:\my-media C:\windows\temp.log C:\windows\qlremove.exe)", 452},
    {"FourArguments", R"(C:\media C:\windows\temp.log C:\windows\qlremove.exe C:\extra)", 452},
    {"TrailingSlashOption", R"(C:\media C:\windows\temp.log C:\windows\qlremove.exe /x)", 452},
    {"TrailingHyphenOption", R"(C:\media C:\windows\temp.log C:\windows\qlremove.exe -x)", 452},
    {"OptionInsteadOfArgument", R"(/q C:\windows\temp.log C:\windows\qlremove.exe)", 452},
    {"QuoteWithoutItsEnd", R"("C:\media C:\windows\temp.log C:\windows\qlremove.exe)", 452},
    {"EmptyQuotedArgument", R"("" C:\windows\temp.log C:\windows\qlremove.exe)", 452},
    {"TwoArguments", R"(C:\media C:\windows\temp.log)", 452},
    {"Empty", "", 452},
    {"LogFileMissing", R"(C:\media C:\windows\missing.log C:\windows\qlremove.exe)", 451},
    {"RemovalUtilityMissing", R"(C:\media C:\windows\temp.log C:\windows\missing.exe)", 453},
    {"BothMissingReportsTheLogFirst", R"(C:\media C:\windows\missing.log C:\windows\missing.exe)", 451},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, SplitsChecksAndReports) {
  const CommandLineCase& c = GetParam();
  Rig rig;
  // Log and utility exist under both the plain and the blank-containing names, so the rows fail on
  // a file only where they name missing.log or missing.exe.
  rig.WriteFile(R"(C:\windows\temp.log)", "");
  rig.WriteFile(kLog, "");
  rig.PlaceRecordingProgram(R"(C:\windows\qlremove.exe)");
  rig.PlaceRecordingProgram(kRemoval);
  common::Setup& s = rig.setup;

  if (c.message == 0) {
    // The results go straight into the Setup's own fields, as in the rejected case below.
    driver::ParseCommandLine(s, c.line, s.strMediaDir, s.strLogFile, s.strRemovalExe);
    EXPECT_EQ(s.strMediaDir, c.media);
    EXPECT_EQ(s.strLogFile, c.log);
    EXPECT_EQ(s.strRemovalExe, c.removal);
    EXPECT_TRUE(rig.answers.boxes.empty());
    return;
  }
  try {
    driver::ParseCommandLine(s, c.line, s.strMediaDir, s.strLogFile, s.strRemovalExe);
    // FAIL also returns from the test, so the box checks below run only after an exit was thrown.
    FAIL() << "the command line was accepted";
  } catch (const SetupExit& e) {
    // Every rejection ends with the same code; only the message tells the reasons apart.
    EXPECT_EQ(e.Code(), 5);
  }
  ASSERT_FALSE(rig.answers.boxes.empty());
  // The first box holds the reason. Later boxes, if quitting shows some, are not looked at here.
  const tk::MessageBoxRequest& box = rig.answers.boxes.front();
  std::string expected = common::LoadMessageText(c.message);
  // Messages 451 and 453 name the missing path. With both files missing, the log is reported, so
  // the expected text is again the one for missing.log.
  if (c.message == 451) expected = common::LoadMessageText(451, R"(C:\windows\missing.log)");
  if (c.message == 453) expected = common::LoadMessageText(453, R"(C:\windows\missing.exe)");
  EXPECT_EQ(box.text, expected);
  EXPECT_EQ(box.style, tk::MB_OK + tk::MB_ICONEXCLAMATION);
  // The setup caption does not exist yet: the box has no title of its own.
  EXPECT_EQ(box.title, Rig::kProgramTitle);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kCommandLines),
                         [](const auto& param) { return std::string(param.param.name); });

struct TokenCase {
  const char* text;
  const char* token;
  // nullptr in the error rows: what remains of the text is then not checked.
  const char* rest;
  bool error;
};

// Blanks around the token and around the rest are dropped, also just inside the quotes: " a b "
// followed by c yields a b and leaves c. Quotes holding nothing but blanks count as an error, like
// an empty line.
TEST(GetCommandToken, TakesOneArgumentOffTheFront) {
  const TokenCase cases[] = {
      {"  abc   def ", "abc", "def", false},
      {"abc-def", "abc", "-def", false},
      {"abc/def", "abc", "/def", false},
      {R"(abc"def")", "abc", R"("def")", false},
      {R"(" a b " c)", "a b", "c", false},
      {"-x", "", nullptr, true},
      {"/x", "", nullptr, true},
      {R"("open)", "", nullptr, true},
      {R"("  ")", "", nullptr, true},
      {"", "", nullptr, true},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // Starts as the opposite of the expected value, so the function must set the flag on success
    // as well as on failure.
    bool error = !c.error;
    EXPECT_EQ(driver::GetCommandToken(text, error), c.token);
    EXPECT_EQ(error, c.error);
    if (c.rest) {
      EXPECT_EQ(text, c.rest);
    }
  }
}

// ---- Small text functions ----

TEST(StripNull, CutsAtTheFirstNul) {
  // The length is spelled out because a plain literal would end at its first NUL: 10 characters of
  // path, a NUL, 4 of junk and another NUL make 16.
  EXPECT_EQ(common::StripNull(std::string_view("C:\\windows\0junk\0", 16)), "C:\\windows");
  EXPECT_EQ(common::StripNull("no nul"), "no nul");
  // A NUL at the very front leaves nothing.
  EXPECT_EQ(common::StripNull(std::string_view("\0rest", 5)), "");
}

TEST(GetUNCRoot, KeepsServerAndShare) {
  // Both server and share are needed: a server alone and a drive path give an empty root. A
  // trailing backslash is not part of the root.
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\server\share\dir\file)", R"(\\server\share)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(\\server\share\)", R"(\\server\share)"},
      {R"(\\server)", ""},
      {R"(C:\dir\file)", ""},
  };
  for (const auto& [path, root] : cases) EXPECT_EQ(common::GetUNCRoot(path), root) << path;
}

// ---- Directories ----

TEST(WindowsDirectories, EndInABackslash) {
  Rig rig;
  EXPECT_EQ(driver::GetWindowsDir(rig.setup), R"(C:\windows\)");
  EXPECT_EQ(driver::GetWindowsSysDir(rig.setup), R"(C:\windows\system32\)");
}

TEST(DirWritable, ProbesAndLeavesNothingBehind) {
  Rig rig;
  // The directory is given without a closing backslash, unlike the ones below.
  EXPECT_TRUE(driver::fDirWritable(rig.setup, R"(C:\windows)"));
  EXPECT_FALSE(rig.Exists(R"(C:\windows\QLXFER.TMP)"));
  // A missing directory must answer false rather than let a file error out of the function.
  EXPECT_FALSE(driver::fDirWritable(rig.setup, R"(C:\no such dir\)"));
  EXPECT_FALSE(driver::fDirWritable(rig.setup, R"(Q:\)"));
  // Nothing was left open: every file number is free again.
  EXPECT_EQ(rig.files.FreeFile(), 1);
}

// ---- Temporary copy directory ----

// Sets (or, with nullptr, removes) a variable of the prefix's own environment, the user's and the system's.
void SetPrefixEnvironment(Rig& rig, const char* name, const char* value) {
  platform::registry::Registry& reg = rig.machine.Reg();
  const std::pair<platform::registry::HKEY, const char*> keys[] = {
      {platform::registry::HKEY_CURRENT_USER, "Environment"},
      {platform::registry::HKEY_LOCAL_MACHINE, R"(System\CurrentControlSet\Control\Session Manager\Environment)"},
  };
  // Both keys are visited each time. A value is written for the user only and removed from the
  // system key, so a test never sees a leftover from the other place.
  for (const auto& [root, path] : keys) {
    platform::registry::HKEY key = 0;
    ASSERT_EQ(reg.RegCreateKeyA(root, path, &key), 0);
    if (value && root == platform::registry::HKEY_CURRENT_USER) {
      // The size of a REG_SZ value includes the closing NUL, hence the extra one.
      reg.RegSetValueExA(key, name, 0, platform::registry::REG_SZ, reinterpret_cast<const platform::BYTE*>(value),
                         static_cast<platform::DWORD>(std::string_view(value).size() + 1));
    } else {
      // The result is ignored, since the value may not have been there to begin with.
      reg.RegDeleteValueA(key, name);
    }
    reg.RegCloseKey(key);
  }
}

TEST(InitTempCopyDir, TakesTempWhenTmpIsUnsetAndMeasuresItsDrive) {
  Rig rig;
  SetPrefixEnvironment(rig, "TMP", nullptr);
  SetPrefixEnvironment(rig, "TEMP", R"(c:\windows\temp)");
  rig.disks->Set('C', 5'000'000, 2048);
  // Leftovers of an earlier measurement: two letters, a row for D and a total of 99. All of it
  // must be gone afterwards, leaving a single row for C.
  rig.setup.diskSpace.strDriveLetters = "DE";
  rig.setup.diskSpace.DriveSpaceTable['D'] = {1, 2, 3};
  rig.setup.diskSpace.lngBytesTotal = 99;

  driver::InitTempCopyDir(rig.setup);

  // The value c:\windows\temp comes back in capitals and with a closing backslash.
  EXPECT_EQ(rig.setup.strTempCopyDir, R"(C:\WINDOWS\TEMP\)");
  EXPECT_EQ(rig.setup.diskSpace.strDriveLetters, "C");
  // Checked first, because at('C') below throws if the row is missing.
  ASSERT_EQ(rig.setup.diskSpace.DriveSpaceTable.size(), 1u);
  const common::DriveSpace& row = rig.setup.diskSpace.DriveSpaceTable.at('C');
  EXPECT_EQ(row.lngFree, 5'000'000);
  EXPECT_EQ(row.lngNeeded, 0);
  EXPECT_EQ(row.lngAllocUnit, 2048);
  EXPECT_EQ(rig.setup.diskSpace.lngBytesTotal, 0);
  EXPECT_TRUE(rig.answers.boxes.empty());
}

TEST(InitTempCopyDir, NeitherSetLeavesItEmptyWithoutAPrompt) {
  Rig rig;
  SetPrefixEnvironment(rig, "TMP", nullptr);
  SetPrefixEnvironment(rig, "TEMP", nullptr);
  // An old value must be cleared, not kept, when neither variable is set.
  rig.setup.strTempCopyDir = "stale";
  driver::InitTempCopyDir(rig.setup);
  EXPECT_EQ(rig.setup.strTempCopyDir, "");
  EXPECT_TRUE(rig.setup.diskSpace.DriveSpaceTable.empty());
  EXPECT_EQ(rig.setup.diskSpace.strDriveLetters, "");
  EXPECT_TRUE(rig.answers.boxes.empty());
}

TEST(InitTempCopyDir, DriveNotReadyAsksUntilCancelled) {
  Rig rig;
  // Set in the rig's environment instead of the registry keys used above, and in small letters;
  // the box shows Q:\TEMP\.
  rig.environment["TMP"] = R"(q:\temp)";
  // The answers are used in order: Retry brings up the box again, Cancel ends the loop and leaves
  // the directory empty.
  rig.answers.When("Cannot read drive", {tk::IDRETRY, tk::IDCANCEL});
  driver::InitTempCopyDir(rig.setup);

  EXPECT_EQ(rig.setup.strTempCopyDir, "");
  EXPECT_TRUE(rig.setup.diskSpace.DriveSpaceTable.empty());
  ASSERT_EQ(rig.answers.boxes.size(), 2u);  // the first answer was Retry
  const tk::MessageBoxRequest& box = rig.answers.boxes.back();
  EXPECT_EQ(box.title, common::LoadMessageText(447));
  EXPECT_EQ(box.style, tk::MB_RETRYCANCEL + tk::MB_ICONEXCLAMATION);
  EXPECT_NE(box.text.find(common::LoadMessageText(401) + R"(Q:\TEMP\)" + "\n\n" + common::LoadMessageText(402)),
            std::string::npos)
      << box.text;
  // Each busy cursor that was switched on has been switched off again, on the cancelled path too.
  EXPECT_EQ(rig.setup.busyCursor.intBusyCount, 0);
}

TEST(CheckDrive, RetrySucceedsOnceTheDriveIsReady) {
  Rig rig;
  const fs::path floppy = rig.root.Path() / "floppy";
  fs::create_directories(floppy);
  // The directory has to exist while it is mapped and is removed only afterwards, so the letter
  // stays known.
  rig.machine.MapDrive('A', floppy, platform::kernel::DRIVE_REMOVABLE);
  fs::remove(floppy);  // an empty drive: the letter is there, its medium is not
  rig.answers.When("Cannot read drive", {tk::IDRETRY});
  // The user inserts the disk while the box is up, then answers Retry.
  rig.answers.onBox = [&](const tk::MessageBoxRequest&) { fs::create_directories(floppy); };

  EXPECT_TRUE(common::fCheckDrive(rig.setup, R"(A:\setup)", "title"));
  // One box only: after Retry the drive is tested again, found ready, and nothing more is asked.
  EXPECT_EQ(rig.answers.boxes.size(), 1u);
  EXPECT_EQ(rig.setup.busyCursor.intBusyCount, 0);
}

TEST(CheckDrive, NetworkPathNamesThePathAndCancelAnswersFalse) {
  Rig rig;
  rig.answers.When("", {tk::IDCANCEL});
  // The second path has no share, so GetUNCRoot yields nothing for it; the message must still name
  // the path as given.
  const char* const paths[] = {R"(\\server\share\dir)", R"(\\server)"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // Emptied for each path, so the count of one below belongs to this path alone.
    rig.answers.boxes.clear();
    EXPECT_FALSE(common::fCheckDrive(rig.setup, path, "title"));
    ASSERT_EQ(rig.answers.boxes.size(), 1u);
    const std::string expected = common::LoadMessageText(449, path) + "\n\n" + common::LoadMessageText(450);
    EXPECT_NE(rig.answers.boxes[0].text.find(expected), std::string::npos) << rig.answers.boxes[0].text;
  }
}

TEST(CheckDrive, ReadableDriveAsksNothing) {
  Rig rig;
  // The test never creates this directory: only the drive has to be readable, not the path below
  // it.
  EXPECT_TRUE(common::fCheckDrive(rig.setup, R"(C:\anything\below)", "title"));
  EXPECT_TRUE(rig.answers.boxes.empty());
}

// ---- Platform tests ----

struct PlatformCase {
  const char* wineVersion;  // nullptr: the prefix's own NT version decides
  // The new shell is a separate question from NT: nt351 is NT without it, nt40 has both, and win95
  // has it without being NT.
  bool nt, win95, newShell;
};

TEST(PlatformTests, FollowTheReportedWindowsVersion) {
  const PlatformCase cases[] = {
      {"win95", false, true, true}, {"win98", false, true, true}, {"nt351", true, false, false},
      {"nt40", true, false, true},  {"winxp", true, false, true}, {nullptr, true, false, true},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.wineVersion ? c.wineVersion : "(none)");
    // A new rig for each row keeps the version written for one row from reaching the next, above
    // all the row that sets none.
    Rig rig;
    if (c.wineVersion) {
      // The version name goes into the user's Software\Wine key, where Wine keeps its configured
      // Windows version.
      platform::registry::Registry& reg = rig.machine.Reg();
      platform::registry::HKEY key = 0;
      ASSERT_EQ(reg.RegCreateKeyA(platform::registry::HKEY_CURRENT_USER, R"(Software\Wine)", &key), 0);
      reg.RegSetValueExA(key, "Version", 0, platform::registry::REG_SZ,
                         reinterpret_cast<const platform::BYTE*>(c.wineVersion),
                         static_cast<platform::DWORD>(std::string_view(c.wineVersion).size() + 1));
      reg.RegCloseKey(key);
    }
    EXPECT_EQ(common::fIsWindowsNT(rig.setup), c.nt);
    EXPECT_EQ(common::fIsWindows95(rig.setup), c.win95);
    EXPECT_EQ(common::fNewShell(rig.setup), c.newShell);
  }
}

}  // namespace
}  // namespace drivertest
