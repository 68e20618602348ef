// Registration without Wine: the extension rule, entries that do nothing, and registry files merged or missing.
#include <gtest/gtest.h>

#include "common/Quit.h"
#include "common/Setup.h"
#include "integration/Registration.h"
#include "support/SetupHarness.h"

namespace integration {
namespace {

using testsupport::SetupHarness;

// Fills just the two fields that these tests use: the installed file, and how it is registered,
// given as a marker such as $(EXESELFREGISTER) or as the path of a registry file.
common::RegistrationEntry Entry(std::string strFilename, std::string strRegister) {
  common::RegistrationEntry e;
  e.strFilename = std::move(strFilename);
  e.strRegister = std::move(strRegister);
  return e;
}

TEST(GetFileExtension, TakesWhatFollowsTheLastDotOfTheFileName) {
  // A dot in a directory name does not count, whichever slash follows it, so "C:/A.B/NAME" has no
  // extension. The letters keep their case, which leaves it to callers to ignore case.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\A.B\\NAME", ""},
      {"C:\\DIR\\A.TAR.GZ", "GZ"},
      {"C:\\DIR\\NAME.", ""},
      {"C:\\DIR\\x.exe", "exe"},
      {"C:/A.B/NAME", ""},
      {"NAME", ""},
      {"", ""},
      {".REG", "REG"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(GetFileExtension(path), ext) << path;
}

TEST(RegisterFiles, EntriesThatRegisterNothingShowAndLogNothing) {
  SetupHarness h;
  h.setup.strLogFile = "C:\\windows\\T.LOG";
  RegisterFiles(h.setup);  // never filled
  // An executable registration on files that are not EXE, in any case, is skipped without an action.
  for (const char* file : {"C:\\windows\\A.DLL", "C:\\windows\\EXE", "C:\\windows\\A.EXE.TXT"})
    h.setup.RegistrationList.push_back(Entry(file, "$(EXESELFREGISTER)"));
  RegisterFiles(h.setup);
  EXPECT_TRUE(h.Boxes().empty());
  // Zero means that no action was left open, which would otherwise swallow the log entries that
  // follow.
  EXPECT_EQ(h.support.fWithinAction(), 0);
  // The list is emptied even when its entries were skipped, so a second call does not work through
  // them again.
  EXPECT_TRUE(h.setup.RegistrationList.empty());
}

TEST(RegisterFiles, ARegistryFileIsMergedAndAMissingOneEndsTheInstallation) {
  SetupHarness h;
  h.WriteFile("C:\\Program Files\\Melodora32\\MELODORA.REG",
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Melodora32\\Sample]\r\n\"Registered\"=\"yes\"\r\n");
  h.setup.RegistrationList.push_back(
      Entry("C:\\Program Files\\Melodora32\\X.DAT", "C:\\Program Files\\Melodora32\\MELODORA.REG"));
  RegisterFiles(h.setup);
  EXPECT_TRUE(h.machine.Reg().Values(platform::registry::HKEY_CURRENT_USER, "Software\\Melodora32\\Sample"));
  EXPECT_TRUE(h.Boxes().empty());

  // The first call emptied the list, so this entry is the only one handled now.
  h.setup.RegistrationList.push_back(Entry("C:\\X.DAT", "C:\\Program Files\\Melodora32\\GONE.REG"));
  h.driver.Answer(1);  // the report
  h.driver.Answer(1);  // the closing box of the fatal quit
  try {
    RegisterFiles(h.setup);
    // FAIL leaves the test at once, so the box checks below are not run after an unexpected
    // return.
    FAIL() << "a missing registry file must end the installation";
  } catch (const common::SetupExit& e) {
    EXPECT_EQ(e.Code(), common::kExitFatal);
  }
  ASSERT_FALSE(h.Boxes().empty());
  EXPECT_EQ(h.Boxes()[0].text,
            "The file 'C:\\Program Files\\Melodora32\\GONE.REG' could not be registered because it was not found.");
  // 48 is the exclamation icon with a single OK button: the user is told and has no choice to
  // retry.
  EXPECT_EQ(h.Boxes()[0].style, 48);
}

}  // namespace
}  // namespace integration
