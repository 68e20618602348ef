// Whole installations of the demo distribution over Wine-booted win32 prefixes: its catalogue reader MLREG32.DLL
// registers itself through the prefix's regsvr32, its registry file MLSAMPLE.REG is merged, and the removal
// utility then leaves the prefix as it was, but for what the registry file merged (merging one is not logged, so
// nothing can take it back). Once in-process, once with the real programs (melodora-setup, then the QLREMOVE.EXE it
// placed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/SetupList.h"
#include "driver/DriverRig.h"
#include "driver/Run.h"
#include "e2e/guarantee/PrefixSnapshot.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "remove/Removal.h"
#include "support/HostLookup.h"
#include "support/Programs.h"
#include "support/SetupHarness.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace tk = platform::toolkit;
using platform::registry::HKEY_CLASSES_ROOT;

const fs::path kDemoMedia = ML_DEMO_MEDIA_DIR;
const char* const kLog = R"(C:\windows\MLSETUP.LOG)";
const char* const kRemoval = R"(C:\windows\QLREMOVE.EXE)";
// What MLREG32.DLL registers, and what MLSAMPLE.REG merges.
const char* const kReaderClass = R"(CLSID\{6D3F1A52-8C4B-4E27-9A1D-3B5E7C9F0A42})";
const char* const kReaderProgId = "Melodora32.CatalogueReader";
const char* const kMergedKeys[] = {".mlc", "Melodora32.Catalogue"};

bool StartsWith(std::string_view e, std::string_view start) {
  return e.size() >= start.size() && platform::text::EqualsNoCase(e.substr(0, start.size()), start);
}

bool HasClass(platform::kernel::Machine& machine, const std::string& path) {
  return machine.Reg().Values(HKEY_CLASSES_ROOT, path).has_value();
}

// The files the log records as system files: they stay by rule.
std::vector<std::string> SystemFiles(platform::kernel::Machine& machine, const fs::path& prefix,
                                     const platform::support::LogContents& log) {
  std::vector<std::string> files;
  for (const auto& a : log.actions) {
    if (a.key != "SystemFile" || a.state != platform::support::LogActionState::Committed) continue;
    const auto values = platform::support::ParseActionData(a.data);
    if (!values || values->size() != 1) continue;
    const auto r = machine.Resolve(values->front());
    if (r.ok()) files.push_back("F " + fs::relative(r.host, prefix).string());
  }
  return files;
}

// What may differ between the prefix before the installation and after its removal.
std::function<bool(const std::string&, char)> AllowedAfterRemoval(std::vector<std::string> systemFiles) {
  return [systemFiles = std::move(systemFiles)](const std::string& entry, char change) {
    const std::string_view e(entry);
    // Wine's own start-up, each time a program runs in the prefix, redoes its device keys (with fresh dates) and
    // its desktop integration's lists; none of it is the installation's.
    for (const char* wines :
         {"HKLM\\System\\CurrentControlSet\\Control\\Class\\",
          "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards", "HKCU\\Software\\Wine\\"}) {
      if (StartsWith(e, std::string("K ") + wines) || StartsWith(e, std::string("V ") + wines)) return true;
    }
    if (change != '+') return false;
    for (const std::string& f : systemFiles)
      if (e == f) return true;
    // What the registry file merged stays: its merge is not logged, so the log knows nothing to undo.
    for (const char* key : kMergedKeys) {
      const std::string k = std::string("HKLM\\Software\\Classes\\") + key;
      if (platform::text::EqualsNoCase(e, "K " + k) || StartsWith(e, "V " + k + " [")) return true;
    }
    // Opened without a log action when missing, and left empty once the installation's values are gone.
    const std::string_view counts = "\\SharedDLLs";
    return StartsWith(e, "K ") && e.size() > counts.size() &&
           platform::text::EqualsNoCase(e.substr(e.size() - counts.size()), counts);
  };
}

bool Press(testsupport::SetupHarness& h, tk::Form& form, const char* control) {
  const std::string why = h.toolkit.User().Perform(form, tk::Action{tk::Action::Kind::Press, control, {}});
  EXPECT_EQ(why, "") << form.Name() << " " << control;
  return why.empty();
}

// The demo distribution is the sample with two more AppFiles lines: the library marked for self-registration and
// the registry file naming itself, each declaring its file's size.
TEST(DemoMedia, IsTheSampleWithTheLibraryAndTheRegistryFileAdded) {
  ML_REQUIRE_PEER(fs::exists(kDemoMedia / "SETUP.LST"), "the demo distribution needs i686-w64-mingw32-gcc");
  const auto entries = [](const fs::path& media) {
    testsupport::SetupHarness h;
    fs::copy_file(media / "SETUP.LST", h.Host(R"(C:\windows\SETUP.LST)"));
    h.setup.strWinDir = R"(C:\windows\)";
    h.setup.strWinSysDir = R"(C:\windows\system32\)";
    h.setup.strSetupListPath = R"(C:\windows\SETUP.LST)";
    h.setup.strDestinationDir = R"(C:\Program Files\Melodora32\)";
    std::vector<common::FileEntry> all;
    for (const char* section : {"Files", "AppFiles"}) {
      common::FileEntry e;
      for (std::int16_t i = 1; common::ParseFileEntry(h.setup, section, i, e); ++i) all.push_back(e);
    }
    EXPECT_TRUE(h.Boxes().empty());
    return all;
  };
  const std::vector<common::FileEntry> sample = entries(testsupport::SampleMediaDir());
  const std::vector<common::FileEntry> demo = entries(kDemoMedia);
  ASSERT_EQ(demo.size(), sample.size() + 2);
  for (std::size_t i = 0; i < sample.size(); ++i) EXPECT_EQ(demo[i].strSrcName, sample[i].strSrcName);
  for (const auto& e : sample) EXPECT_EQ(e.strRegister, "") << e.strSrcName;
  const common::FileEntry& library = demo[sample.size()];
  const common::FileEntry& regFile = demo[sample.size() + 1];
  EXPECT_EQ(library.strSrcName, "MLREG32.DLL");
  EXPECT_EQ(library.strRegister, "$(DLLSELFREGISTER)");
  EXPECT_EQ(regFile.strSrcName, "MLSAMPLE.REG");
  EXPECT_EQ(regFile.strRegister, "MLSAMPLE.REG");
  for (const common::FileEntry* e : {&library, &regFile}) {
    EXPECT_EQ(e->strDestDir, R"(C:\Program Files\Melodora32\)") << e->strSrcName;
    EXPECT_EQ(static_cast<std::uintmax_t>(e->lngSize), fs::file_size(kDemoMedia / e->strSrcName)) << e->strSrcName;
  }
}

TEST(RegistrationRun, TheLibraryRegistersTheFileMergesAndTheRemovalTakesBackAllButTheMerge) {
  const auto prefix = testsupport::TemplatePrefix("win32");
  ML_REQUIRE_PEER(prefix && fs::exists(kDemoMedia / "SETUP.LST"),
                  "needs Wine's 32-bit loader (Debian wine32) and the demo distribution (i686-w64-mingw32-gcc)");
  testsupport::HarnessOptions options;
  options.templatePrefix = prefix;
  options.wineProgram = testsupport::kWine32;
  testsupport::SetupHarness h(options);

  // What the first stage leaves: the media on D:, SETUP.LST in the Windows directory, the empty log and the
  // removal utility (a stand-in: a successful run does not start it).
  h.machine.MapDrive('D', kDemoMedia, platform::kernel::DRIVE_CDROM);
  fs::copy_file(kDemoMedia / "SETUP.LST", h.Host(R"(C:\windows\SETUP.LST)"));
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

  h.machine.ReloadRegistry();
  // The library's own path, as Wine loaded it, is its server.
  const auto server = h.machine.Reg().Values(HKEY_CLASSES_ROOT, std::string(kReaderClass) + "\\InprocServer32");
  ASSERT_TRUE(server.has_value());
  std::string path;
  for (const auto& v : *server)
    if (v.name.empty()) path.assign(v.data.begin(), v.data.end());
  EXPECT_EQ(path, std::string(R"(C:\Program Files\Melodora32\MLREG32.DLL)") + '\0');
  EXPECT_TRUE(HasClass(h.machine, kReaderProgId));
  for (const char* key : kMergedKeys) EXPECT_TRUE(HasClass(h.machine, key)) << key;
  const std::string placedLog = h.setup.strLogFile;
  EXPECT_EQ(placedLog, R"(C:\Program Files\Melodora32\QLREMOVE.LOG)");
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
  EXPECT_FALSE(HasClass(h.machine, kReaderClass));
  EXPECT_FALSE(HasClass(h.machine, kReaderProgId));
  for (const char* key : kMergedKeys) EXPECT_TRUE(HasClass(h.machine, key)) << key << ": merged, so not undone";

  const guarantee::Snapshot after = guarantee::TakeSnapshot(h.prefixDir);
  EXPECT_EQ(guarantee::Differences(before, after, AllowedAfterRemoval(SystemFiles(h.machine, h.prefixDir, log))),
            std::vector<std::string>{});
}

// The real programs, as a user runs them: melodora-setup installs unattended, then the QLREMOVE.EXE it placed
// removes the installation.
TEST(RegistrationPrograms, SetupRegistersAndThePlacedRemovalUtilityUnregisters) {
  const auto booted = testsupport::TemplatePrefix("win32");
  ML_REQUIRE_PEER(booted && fs::exists(kDemoMedia / "SETUP.LST"),
                  "needs Wine's 32-bit loader (Debian wine32) and the demo distribution (i686-w64-mingw32-gcc)");
  testsupport::TempDir root;
  const fs::path prefix = root.Path() / "prefix";
  testsupport::CopyPrefix(*booted, prefix);
  const guarantee::Snapshot before = guarantee::TakeSnapshot(prefix);
  std::vector<std::pair<std::string, std::string>> env = {{"WINEPREFIX", prefix.string()},
                                                          {"WINEDEBUG", "-all"},
                                                          {"WINEDLLOVERRIDES", "winemenubuilder.exe=d"},
                                                          {"DISPLAY", ""}};
  ASSERT_EQ(testsupport::RunProgram({ML_SETUP_EXE, "--unattended", kDemoMedia.string()}, env), 0);

  // Where each key landed in the hives.
  const guarantee::Snapshot installed = guarantee::TakeSnapshot(prefix);
  const auto hasEntry = [&installed](const std::string& entry) {
    for (const auto& [e, _] : installed)
      if (platform::text::EqualsNoCase(e, entry)) return true;
    return false;
  };
  EXPECT_TRUE(hasEntry(std::string("K HKLM\\Software\\Classes\\") + kReaderClass + "\\InprocServer32"));
  for (const char* key : kMergedKeys) EXPECT_TRUE(hasEntry(std::string("K HKLM\\Software\\Classes\\") + key)) << key;

  const std::string appDir = R"(C:\Program Files\Melodora32\)";
  std::vector<std::string> systemFiles;
  {
    platform::kernel::Machine machine = platform::kernel::Machine::Open(prefix);
    EXPECT_TRUE(HasClass(machine, kReaderClass));
    const auto log = platform::support::LogReader::ReadFile(machine.HostPath(appDir + "QLREMOVE.LOG").string());
    systemFiles = SystemFiles(machine, prefix, log);
  }

  std::ofstream(root.Path() / "yes.responses") << "[Rule MsgBox]\nTextLike = *\nAnswer = Yes\n";
  env.emplace_back("ML_RESPONSE_FILE", (root.Path() / "yes.responses").string());
  EXPECT_EQ(testsupport::RunProgram(
                {(prefix / "drive_c" / "windows" / "QLREMOVE.EXE").string(), "-n", appDir + "QLREMOVE.LOG"}, env),
            tools::remove::kRemoved);

  platform::kernel::Machine machine = platform::kernel::Machine::Open(prefix);
  EXPECT_FALSE(HasClass(machine, kReaderClass));
  EXPECT_FALSE(HasClass(machine, kReaderProgId));
  const guarantee::Snapshot after = guarantee::TakeSnapshot(prefix);
  EXPECT_EQ(guarantee::Differences(before, after, AllowedAfterRemoval(systemFiles)), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
