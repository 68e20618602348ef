// A whole installation in-process over a Wine-booted prefix, of the sample distribution with a self-registering
// library and a registry file added: the library registers itself through regsvr32, the registry file is merged
// by the prefix's regedit, and the removal utility then leaves the prefix as it was, but for what the registry
// file merged (merging one is not logged, so nothing can take it back).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/DriverRig.h"
#include "driver/Run.h"
#include "e2e/guarantee/PrefixSnapshot.h"
#include "platform/base/Text.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "remove/Removal.h"
#include "support/HostLookup.h"
#include "support/Programs.h"
#include "support/SetupHarness.h"
#include "support/WinePeer.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace tk = platform::toolkit;
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

const fs::path kFixtures = ML_WIN32_FIXTURES_DIR;
const char* const kLog = R"(C:\windows\MLSETUP.LOG)";
const char* const kRemoval = R"(C:\windows\QLREMOVE.EXE)";
const char* const kApp = R"(C:\Program Files\Melodora32\)";

// The sample distribution with the library and the registry file on two more lines of AppFiles.
fs::path MediaWithRegistrations(const fs::path& dir) {
  fs::copy(testsupport::SampleMediaDir(), dir, fs::copy_options::recursive);
  for (const char* f : {"mlselfrg.dll", "mlsample.reg"}) fs::copy_file(kFixtures / f, dir / f);
  // AppFiles is the list's last section: its lines are numbered on from the last one there.
  int lines = 0;
  {
    std::ifstream in(dir / "SETUP.LST", std::ios::binary);
    bool inAppFiles = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[", 0) == 0) inAppFiles = line.rfind("[AppFiles]", 0) == 0;
      if (inAppFiles && line.rfind("File", 0) == 0) ++lines;
    }
  }
  std::ofstream list(dir / "SETUP.LST", std::ios::binary | std::ios::app);
  list << "File" << lines + 1 << "=1,,mlselfrg.dll,mlselfrg.dll,$(AppPath),$(DLLSELFREGISTER),,12/1/1997,"
       << fs::file_size(dir / "mlselfrg.dll") << "\r\n"
       << "File" << lines + 2 << "=1,,mlsample.reg,mlsample.reg,$(AppPath),mlsample.reg,,12/1/1997,"
       << fs::file_size(dir / "mlsample.reg") << "\r\n";
  return dir;
}

bool Press(testsupport::SetupHarness& h, tk::Form& form, const char* control) {
  const std::string why = h.toolkit.User().Perform(form, tk::Action{tk::Action::Kind::Press, control, {}});
  EXPECT_EQ(why, "") << form.Name() << " " << control;
  return why.empty();
}

TEST(RegistrationRun, TheLibraryRegistersTheFileMergesAndTheRemovalTakesBackAllButTheMerge) {
  const auto prefix = testsupport::TemplatePrefix("win32");
  ML_REQUIRE_PEER(prefix && fs::exists(kFixtures / "mlselfrg.dll"),
                  "needs Wine's 32-bit loader (Debian wine32) and the mingw-built fixtures");
  testsupport::HarnessOptions options;
  options.templatePrefix = prefix;
  options.wineProgram = testsupport::kWine32;
  testsupport::SetupHarness h(options);

  // What the first stage leaves: the media on D:, SETUP.LST in the Windows directory, the empty log and the
  // removal utility (a stand-in: a successful run does not start it).
  const fs::path media = MediaWithRegistrations(h.root.Path() / "media");
  h.machine.MapDrive('D', media, platform::kernel::DRIVE_CDROM);
  fs::copy_file(media / "SETUP.LST", h.Host(R"(C:\windows\SETUP.LST)"));
  h.WriteFile(kLog, "");
  testsupport::WriteRecordingProgram(h.Host(kRemoval));
  h.machine.SaveRegistry();
  guarantee::Snapshot before = guarantee::TakeSnapshot(h.prefixDir);
  before.erase("F " + fs::relative(h.Host(kLog), h.prefixDir).string());  // the installer moves it away

  drivertest::Answers answers;
  answers.onModal = [&h](tk::Form& form) {
    if (form.Name() == "frmWelcome") return Press(h, form, "cmdOK");
    if (form.Name() == "frmBegin") return Press(h, form, "picInstall");
    return false;
  };
  answers.When("Do you want to convert an existing Melodora", {7});  // No: there is no old catalogue here
  h.backend.SetDriver(&answers);
  h.setup.strCommandLine = driver::JoinCommandLine({R"(D:\)", kLog, kRemoval});
  std::vector<std::string> problems;
  ASSERT_EQ(driver::RunSetup(h.setup, [&](const std::string& p) { problems.push_back(p); }), 6)
      << testing::PrintToString(problems);
  std::vector<std::string> shown;
  for (const auto& box : answers.boxes) shown.push_back(box.text);
  // The conversion question and "... was completed successfully.".
  EXPECT_EQ(shown.size(), 2u) << testing::PrintToString(shown);

  const auto hasKey = [&h](platform::registry::HKEY root, const char* path) {
    return h.machine.Reg().Values(root, path).has_value();
  };
  h.machine.ReloadRegistry();
  EXPECT_TRUE(hasKey(HKEY_CURRENT_USER, "Software\\Melodora Fixtures\\SelfReg"));
  EXPECT_TRUE(hasKey(HKEY_CURRENT_USER, "Software\\Melodora32\\Sample"));
  EXPECT_TRUE(hasKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\Melodora32.Catalogue"));
  const std::string placedLog = h.setup.strLogFile;
  EXPECT_EQ(placedLog, std::string(kApp) + "QLREMOVE.LOG");
  const auto log = platform::support::LogReader::ReadFile(h.Host(placedLog).string());
  bool registrationLogged = false;
  for (const auto& a : log.actions)
    registrationLogged =
        registrationLogged || (a.key == "DllSelfRegister" && a.state == platform::support::LogActionState::Committed);
  EXPECT_TRUE(registrationLogged);

  // The user removes the application and says yes when asked.
  answers.When("", {tk::IDYES});
  tools::remove::RemovalOptions removal;
  removal.logPath = placedLog;
  std::vector<std::string> lines;
  EXPECT_EQ(
      tools::remove::RunRemoval(h.machine, &h.toolkit, removal, [&](const std::string& l) { lines.push_back(l); }),
      tools::remove::kRemoved)
      << testing::PrintToString(lines);

  h.machine.ReloadRegistry();
  EXPECT_FALSE(hasKey(HKEY_CURRENT_USER, "Software\\Melodora Fixtures\\SelfReg"));
  EXPECT_TRUE(hasKey(HKEY_CURRENT_USER, "Software\\Melodora32\\Sample"));  // merged, so not undone

  const guarantee::Snapshot after = guarantee::TakeSnapshot(h.prefixDir);
  // System files stay by design.
  std::vector<std::string> systemFiles;
  for (const auto& a : log.actions) {
    if (a.key != "SystemFile" || a.state != platform::support::LogActionState::Committed) continue;
    const auto values = platform::support::ParseActionData(a.data);
    if (values && values->size() == 1)
      systemFiles.push_back("F " + fs::relative(h.Host(values->front()), h.prefixDir).string());
  }
  const auto startsWith = [](std::string_view e, std::string_view start) {
    return e.size() >= start.size() && platform::text::EqualsNoCase(e.substr(0, start.size()), start);
  };
  const auto differences = guarantee::Differences(before, after, [&](const std::string& entry, char change) {
    const std::string_view e(entry);
    // Wine's own start-up, each time a program runs in the prefix, redoes its device keys (with fresh dates) and
    // its desktop integration's lists; none of it is the installation's.
    for (const char* wines :
         {"HKLM\\System\\CurrentControlSet\\Control\\Class\\",
          "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards", "HKCU\\Software\\Wine\\"}) {
      if (startsWith(e, std::string("K ") + wines) || startsWith(e, std::string("V ") + wines)) return true;
    }
    if (change != '+') return false;
    for (const std::string& f : systemFiles)
      if (e == f) return true;
    // What the registry file merged stays: regedit's merge is not logged, so the log knows nothing to undo.
    const auto merged = [&](std::string_view key) {
      const std::string k = "K " + std::string(key), v = "V " + std::string(key) + " [";
      return platform::text::EqualsNoCase(e, k) || startsWith(e, v);
    };
    if (merged("HKLM\\Software\\Classes\\Melodora32.Catalogue") || merged("HKCU\\Software\\Melodora32") ||
        merged("HKCU\\Software\\Melodora32\\Sample"))
      return true;
    // Opened without a log action when missing, and left empty once the installation's values are gone.
    const std::string_view counts = "\\SharedDLLs";
    return startsWith(e, "K ") && e.size() > counts.size() &&
           platform::text::EqualsNoCase(e.substr(e.size() - counts.size()), counts);
  });
  EXPECT_EQ(differences, std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
