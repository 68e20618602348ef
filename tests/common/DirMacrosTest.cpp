/*
 * Checks how directory macros in a text become full paths, and the functions for drives, parent
 * directories and the DAO directory that belong with them. The fixture supplies a machine that
 * reports Windows NT 4.0 and has both program directories registered. Tests that need another
 * Windows version or a registry without earlier results make a fresh harness, so that nothing
 * carries over from one case to the next. Expected directories end in a backslash, except those
 * from GetParentDir.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/CommonTestSupport.h"
#include "common/DirMacros.h"
#include "common/LogActions.h"
#include "platform/kernel/Machine.h"
#include "platform/support/LogWriter.h"

namespace {

constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kDao = "SOFTWARE\\Microsoft\\Shared Tools\\DAO";

class DirMacros : public testing::Test {
 protected:
  DirMacros() {
    commontest::PrepareSetup(h);
    commontest::SetWindowsVersion(h, "nt40");  // Windows NT with the new shell
    // Registered without a closing backslash, which the expansion has to add. The two values lie
    // on different drives, so an answer taken from the wrong one shows up.
    commontest::SetMachineString(h, kCurrentVersion, "ProgramFilesDir", "D:\\Apps");
    commontest::SetMachineString(h, kCurrentVersion, "CommonFilesDir", "C:\\Program Files\\Common Files");
  }
  std::string Expand(std::string_view text) { return common::ExpandDirMacro(h.setup, text); }

  testsupport::SetupHarness h;
};

// A macro counts only when it opens the text and is closed by its bracket; case does not matter,
// and one backslash after it is absorbed, so "$(AppPath)\DATA\" and "$(AppPath)DATA\" give the
// same directory. A text with a drive letter or a leading backslash is kept as written. Everything
// else, the empty text included, goes below the destination.
TEST_F(DirMacros, ExpandsMacrosInAnyCaseAndRelativePathsBelowTheDestination) {
  const std::string app = "C:\\Program Files\\Melodora32\\";
  struct Case {
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      {"$(AppPath)", app},
      {"$(apppath)\\DATA\\", app + "DATA\\"},
      {"$(APPPATH)DATA\\", app + "DATA\\"},
      {"$(WinPath)", "C:\\windows\\"},
      {"$(WinSysPath)SUB\\", "C:\\windows\\system32\\SUB\\"},
      {"$(winsyspathsysfile)", "C:\\windows\\system32\\"},
      {"$(ProgramFiles)Melodora\\", "D:\\Apps\\Melodora\\"},
      {"$(CommonFiles)", "C:\\Program Files\\Common Files\\"},
      {"$(CommonFilesSys)", "C:\\Program Files\\Common Files\\System\\"},
      {"C:\\TOOLS\\", "C:\\TOOLS\\"},
      {"d:relative", "d:relative"},  // a drive letter: taken as written
      {"\\ROOTED\\", "\\ROOTED\\"},
      {"DATA\\", app + "DATA\\"},
      {"", app},
      {"$(Other)\\X\\", app + "$(Other)\\X\\"},  // no macro: a subdirectory of that literal name
      {"$(AppPath", app + "$(AppPath"},
      {" $(AppPath)", app + " $(AppPath)"},  // only at the very start
      {"$(AppPath)\\\\X", app + "\\X"},      // one backslash after the macro is skipped
  };
  // The text is printed on failure because the loop gives no other hint which case went wrong.
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.want) << c.text;
}

// "C:\windows" and "SYSTEM" must not run together as "C:\windowsSYSTEM". An empty destination
// expands to "?\"; a question mark is not allowed in Windows file names, so such a path cannot
// name a real directory.
TEST_F(DirMacros, BasesGetTheirBackslash) {
  h.setup.strWinDir = "C:\\windows";
  EXPECT_EQ(Expand("$(WinPath)SYSTEM"), "C:\\windows\\SYSTEM");
  h.setup.strDestinationDir.clear();
  EXPECT_EQ(Expand("$(AppPath)"), "?\\");
  EXPECT_EQ(Expand("$(AppPath)\\DATA\\"), "?\\DATA\\");
}

// Without usable registry values, program files fall back to the root "C:\", common files to the
// Windows directory and their system part to the Windows system directory. The last case has both
// values registered and still expects the fallback: Windows NT 3.51 does not use them.
TEST_F(DirMacros, ProgramFilesAndCommonFilesFallBack) {
  struct Case {
    std::string name;
    std::string_view version;
    bool registryValues;
    std::string programFiles, commonFiles, commonFilesSys;
  };
  const Case cases[] = {
      {"new shell", "nt40", true, "D:\\Apps\\", "C:\\Program Files\\Common Files\\",
       "C:\\Program Files\\Common Files\\System\\"},
      {"Windows 95", "win95", true, "D:\\Apps\\", "C:\\Program Files\\Common Files\\",
       "C:\\Program Files\\Common Files\\System\\"},
      {"new shell, nothing registered", "nt40", false, "C:\\", "C:\\windows\\", "C:\\windows\\system32\\"},
      {"Windows NT without the new shell", "nt351", true, "C:\\", "C:\\windows\\", "C:\\windows\\system32\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SetupHarness fresh;
    commontest::PrepareSetup(fresh);
    commontest::SetWindowsVersion(fresh, c.version);
    if (c.registryValues) {
      commontest::SetMachineString(fresh, kCurrentVersion, "ProgramFilesDir", "D:\\Apps");
      commontest::SetMachineString(fresh, kCurrentVersion, "CommonFilesDir", "C:\\Program Files\\Common Files");
    } else {
      // Deleted explicitly, so that the case does not depend on what a new harness has registered.
      commontest::DeleteMachineValue(fresh, kCurrentVersion, "ProgramFilesDir");
      commontest::DeleteMachineValue(fresh, kCurrentVersion, "CommonFilesDir");
    }
    EXPECT_EQ(common::ExpandDirMacro(fresh.setup, "$(ProgramFiles)"), c.programFiles);
    EXPECT_EQ(common::ExpandDirMacro(fresh.setup, "$(CommonFiles)"), c.commonFiles);
    EXPECT_EQ(common::ExpandDirMacro(fresh.setup, "$(CommonFilesSys)"), c.commonFilesSys);
    // GetCommonFilesDir itself reports a missing directory as an empty text; the Windows directory
    // is put in by the macro expansion. The table has no column for this, so the fallback value is
    // translated here.
    EXPECT_EQ(common::GetCommonFilesDir(fresh.setup), c.commonFiles == "C:\\windows\\" ? "" : c.commonFiles);
    // Falling back is silent: the user sees no message.
    EXPECT_TRUE(fresh.Boxes().empty());
  }
}

// A removable A: is passed over and C: stays the answer, but a fixed B: comes before it. The steps
// build on each other, so their order matters.
TEST_F(DirMacros, DefaultDriveIsTheFirstFixedOne) {
  EXPECT_EQ(common::GetDefaultDrive(h.setup), "C:\\");
  h.MapDrive('A', platform::kernel::DRIVE_REMOVABLE);
  EXPECT_EQ(common::GetDefaultDrive(h.setup), "C:\\");
  h.MapDrive('B', platform::kernel::DRIVE_FIXED);
  EXPECT_EQ(common::GetDefaultDrive(h.setup), "B:\\");
}

// Drive numbers count from 0 for A:, so 2 is C:, 3 is D: and 16 is Q:.
TEST_F(DirMacros, DriveTypeOfADriveNumber) {
  h.MapDrive('D', platform::kernel::DRIVE_CDROM);
  EXPECT_EQ(common::GetDriveTypeOf(h.setup, 2), platform::kernel::DRIVE_FIXED);
  EXPECT_EQ(common::GetDriveTypeOf(h.setup, 3), platform::kernel::DRIVE_CDROM);
  EXPECT_EQ(common::GetDriveTypeOf(h.setup, 16), platform::kernel::DRIVE_NO_ROOT_DIR);  // Q: is not there
}

// The text is cut at its last separator, and the separator goes too: a file in the root gives
// "C:", not "C:\". A path that already ends in a backslash loses just that. Forward slashes come
// back as backslashes.
TEST_F(DirMacros, ParentDirNeverEndsInABackslash) {
  // Sets the answer for the bare file name in the last case.
  h.files.ChDir("C:\\windows");
  struct Case {
    std::string_view path;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\DAO\\DAO3032.DLL", "C:\\DAO"},
      {"C:\\DAO3032.DLL", "C:"},
      {"C:/Program Files/DAO/DAO3032.DLL", "C:\\Program Files\\DAO"},
      {"C:\\X\\DAO\\", "C:\\X\\DAO"},
      {"C:\\", "C:"},
      {"\\", ""},
      {"DAO3032.DLL", "C:\\windows"},  // a bare name: the current directory
  };
  for (const Case& c : cases) EXPECT_EQ(common::GetParentDir(h.setup, c.path), c.want) << c.path;
}

// The first request finds no DAO path, works one out and registers it; the second has to give the
// same directory from the registry. Windows NT 3.51 gets MSAPPS below the Windows directory
// although CommonFilesDir is registered there as well.
TEST_F(DirMacros, DaoPathIsRegisteredWhenMissingAndReadBackAfterwards) {
  struct Case {
    std::string name;
    std::string_view version;
    std::string want;
  };
  const Case cases[] = {
      {"new shell", "nt40", "C:\\Program Files\\Common Files\\Microsoft Shared\\DAO\\"},
      {"Program Manager", "nt351", "C:\\windows\\MSAPPS\\DAO\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SetupHarness fresh;
    commontest::PrepareSetup(fresh);
    commontest::SetWindowsVersion(fresh, c.version);
    commontest::SetMachineString(fresh, kCurrentVersion, "CommonFilesDir", "C:\\Program Files\\Common Files");
    // Logging has to run before the path is registered, or the empty log checked below would prove
    // nothing.
    common::StartLogging(fresh.setup, "C:\\windows\\SETUP.LOG");
    // If a path were already there, the call below would read it instead of registering one.
    ASSERT_EQ(commontest::MachineString(fresh, kDao, "Path"), std::nullopt);

    EXPECT_EQ(common::ExpandDirMacro(fresh.setup, "$(MSDAOPath)"), c.want);
    // What is registered is the full name of the library, while the macro gives its directory.
    EXPECT_EQ(commontest::MachineString(fresh, kDao, "Path"), c.want + "DAO3032.DLL");
    EXPECT_EQ(common::GetDAOPath(fresh.setup), c.want) << "the second call reads the value back";

    // Removal must leave the registration alone: nothing of it is in the log.
    const auto log = platform::support::LogReader::ReadFile(fresh.Host("C:\\windows\\SETUP.LOG").string());
    EXPECT_TRUE(log.actions.empty());
    EXPECT_TRUE(fresh.Boxes().empty());
  }
}

TEST_F(DirMacros, DaoPathWithoutCommonFilesStaysAFullPath) {
  // A 32-bit view without CommonFilesDir (a prefix made by a 64-bit-only Wine) must not register a relative path.
  testsupport::SetupHarness fresh;
  commontest::PrepareSetup(fresh);
  commontest::SetWindowsVersion(fresh, "nt40");
  platform::registry::HKEY hKey = 0;
  auto& reg = fresh.machine.Reg();
  ASSERT_EQ(reg.RegOpenKeyA(platform::registry::HKEY_LOCAL_MACHINE, kCurrentVersion, &hKey), 0);
  // The result is not checked, so the test works whether or not the new harness had the value.
  reg.RegDeleteValueA(hKey, "CommonFilesDir");
  reg.RegCloseKey(hKey);

  // The Windows directory takes the place of the missing common files directory.
  EXPECT_EQ(common::GetDAOPath(fresh.setup), "C:\\windows\\Microsoft Shared\\DAO\\");
  EXPECT_EQ(commontest::MachineString(fresh, kDao, "Path"), "C:\\windows\\Microsoft Shared\\DAO\\DAO3032.DLL");
}

// A registered file name is cut back to its directory, and a path ending in a backslash is taken
// as the directory itself. For a library in the root the answer is "C:\", with its backslash.
TEST_F(DirMacros, DaoPathFromTheRegisteredLibrary) {
  struct Case {
    std::string_view path;
    std::string want;
  };
  const Case cases[] = {
      {"C:\\DAO\\DAO3032.DLL", "C:\\DAO\\"},
      {"C:\\X\\DAO\\", "C:\\X\\DAO\\"},  // a directory alone: the same directory
      {"C:\\DAO350.DLL", "C:\\"},
  };
  for (const Case& c : cases) {
    // Overwrites the value of the case before, so one harness is enough here.
    commontest::SetMachineString(h, kDao, "Path", c.path);
    EXPECT_EQ(common::GetDAOPath(h.setup), c.want) << c.path;
    // Reading a path that exists must not rewrite it, even when it names no DAO3032.DLL.
    EXPECT_EQ(commontest::MachineString(h, kDao, "Path"), std::string(c.path)) << "left as it was";
  }
}

}  // namespace
