// Self-registration through RegisterFiles with the mingw-built fixtures under Wine's 32-bit loader: each regsvr32
// outcome with the box shown and the action's state in the log, a failing library retried and then ignored, an
// executable in a directory with a blank in its name, and the removal utility taking a registration back.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Setup.h"
#include "integration/Registration.h"
#include "platform/support/LogWriter.h"
#include "remove/Removal.h"
#include "support/SetupHarness.h"
#include "support/WinePeer.h"

namespace integration {
namespace {

namespace fs = std::filesystem;
using platform::registry::HKEY_CURRENT_USER;
using platform::support::LogActionState;

const fs::path kFixtures = ML_WIN32_FIXTURES_DIR;
const char* const kLog = "C:\\windows\\REG.LOG";
// Ends with a backslash so that file names can be appended directly, and contains a blank so that
// every registration here has to cope with one.
const char* const kDir = "C:\\Program Files\\Melodora32\\";

// Starts the machine from a prepared 32-bit prefix and names the Wine program that runs the
// fixtures.
testsupport::HarnessOptions WithWine() {
  testsupport::HarnessOptions o;
  o.templatePrefix = testsupport::TemplatePrefix("win32");
  o.wineProgram = testsupport::kWine32;
  return o;
}

class RegistrationWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ML_REQUIRE_PEER(testsupport::TemplatePrefix("win32") && fs::exists(kFixtures / "mlselfrg.dll"),
                    "needs Wine's 32-bit loader (Debian wine32) and the mingw-built fixtures");
    // Built here and not as a plain member, so that no prefix is set up before the requirement
    // above is checked.
    h_ = std::make_unique<testsupport::SetupHarness>(WithWine());
    h_->setup.strSetupCaption = "Melodora32 Setup";
    fs::create_directories(h_->Host(kDir));
    for (const char* f : {"mlselfrg.dll", "mlregfai.dll", "mlnoentr.dll", "mlnotdll.dll", "mlselfrg.exe"})
      fs::copy_file(kFixtures / f, h_->Host(std::string(kDir) + f));
    // Logging has to be on before RegisterFiles runs, or the actions the tests look for would not
    // be recorded.
    ASSERT_EQ(h_->support.EnableLogging(kLog), 0);
  }
  void Add(const char* file, const char* how) {
    common::RegistrationEntry e;
    e.strFilename = std::string(kDir) + file;
    e.strRegister = how;
    h_->setup.RegistrationList.push_back(e);
  }
  // Switches logging off before reading, so the file is complete. Anything done afterwards is no
  // longer logged, so call it after the last registration.
  platform::support::LogContents Log() {
    h_->support.DisableLogging();
    return platform::support::LogReader::ReadFile(h_->Host(kLog).string());
  }
  bool HasKey(const char* path) { return h_->machine.Reg().Values(HKEY_CURRENT_USER, path).has_value(); }

  std::unique_ptr<testsupport::SetupHarness> h_;
};

TEST_F(RegistrationWine, EachOutcomeShowsItsBoxAndLeavesItsActionState) {
  struct Case {
    const char* file;
    // The bar marks the place of the full path, which is filled in when the text is compared.
    const char* logged;  // the error text written before the box; empty for success
  };
  const Case cases[] = {
      {"mlselfrg.dll", ""},
      {"mlregfai.dll", "DllRegisterServer() in the file '|' returned failure"},
      {"mlnoentr.dll", "No entrypoint for DllRegisterServer() was found in '|'"},
      {"mlnotdll.dll", "LoadLibrary() failed while registering file '|'"},
  };
  for (const Case& c : cases) Add(c.file, "$(DLLSELFREGISTER)");
  // Three answers for the three failing libraries. The one that registers shows no box and must
  // not use one up.
  for (int i = 0; i < 3; ++i) h_->driver.Answer(platform::toolkit::IDIGNORE);
  RegisterFiles(h_->setup);

  ASSERT_EQ(h_->Boxes().size(), 3u);
  const auto log = Log();
  ASSERT_EQ(log.actions.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const std::string path = std::string(kDir) + c.file;
    EXPECT_EQ(log.actions[i].key, "DllSelfRegister");
    EXPECT_EQ(log.actions[i].data, "\"" + path + "\"");
    if (std::string(c.logged).empty()) {
      EXPECT_EQ(log.actions[i].state, LogActionState::Committed);
      continue;
    }
    EXPECT_EQ(log.actions[i].state, LogActionState::Aborted);
    // The first case has no box, so case 1 belongs to box 0, case 2 to box 1 and case 3 to box 2.
    const auto& box = h_->Boxes()[i - 1];
    EXPECT_EQ(box.text, "An error occurred while registering the file '" + path + "'");
    // 50 is 48 + 2: the exclamation icon with the Abort, Retry and Ignore buttons.
    EXPECT_EQ(box.style, 50);
    std::string expected = c.logged;
    expected.replace(expected.find('|'), 1, path);
    bool found = false;
    // The error text is looked for among all messages of the log. The box has the same wording for
    // each failure, so this text is what tells the causes apart.
    for (const auto& m : log.messages) found = found || m.text.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << expected;
  }
  // Shows that the library's own code ran under Wine and that its change can be read back through
  // the machine's registry.
  EXPECT_TRUE(HasKey("Software\\Melodora Fixtures\\SelfReg"));
}

TEST_F(RegistrationWine, RetriedThreeTimesThenIgnoredUnderOneAction) {
  Add("mlregfai.dll", "$(DLLSELFREGISTER)");
  for (int i = 0; i < 3; ++i) h_->driver.Answer(platform::toolkit::IDRETRY);
  h_->driver.Answer(platform::toolkit::IDIGNORE);
  RegisterFiles(h_->setup);
  // Three retries and the final Ignore make four boxes. The retries stay inside the action already
  // begun, so the log holds one aborted action and not four.
  EXPECT_EQ(h_->Boxes().size(), 4u);
  const auto log = Log();
  ASSERT_EQ(log.actions.size(), 1u);
  EXPECT_EQ(log.actions[0].state, LogActionState::Aborted);
}

TEST_F(RegistrationWine, AnExecutableWithABlankInItsPathRegistersAndTheRemovalTakesItBack) {
  Add("mlselfrg.exe", "$(EXESELFREGISTER)");
  Add("mlselfrg.dll", "$(DLLSELFREGISTER)");
  RegisterFiles(h_->setup);
  EXPECT_TRUE(h_->Boxes().empty());
  auto values = h_->machine.Reg().Values(HKEY_CURRENT_USER, "Software\\Melodora Fixtures\\SelfRegExe");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  // The program stored its full path. Had the command line been split at the blank, it would have
  // ended at "C:\\Program" and no such program would have started.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((*values)[0].data.data())), std::string(kDir) + "mlselfrg.exe");
  // Besides returning the actions, this closes the log that the removal is about to read.
  const auto log = Log();
  ASSERT_EQ(log.actions.size(), 2u);
  EXPECT_EQ(log.actions[0].key, "ExeSelfRegister");
  EXPECT_EQ(log.actions[0].state, LogActionState::Committed);
  // Writes the registry out before the removal, so that the registrations are on disk when they
  // are to be undone.
  h_->machine.SaveRegistry();

  tools::remove::RemovalOptions o;
  o.logPath = kLog;
  o.errorCode = 1;
  std::vector<std::string> lines;
  const int status =
      tools::remove::RunRemoval(h_->machine, nullptr, o, [&](const std::string& l) { lines.push_back(l); });
  // The collected lines are printed if the status differs, to show how far the removal came.
  EXPECT_EQ(status, tools::remove::kRemoved) << testing::PrintToString(lines);
  // Both keys must be gone, which shows that the executable and the library were each unregistered
  // by their own kind of action.
  EXPECT_FALSE(HasKey("Software\\Melodora Fixtures\\SelfRegExe"));
  EXPECT_FALSE(HasKey("Software\\Melodora Fixtures\\SelfReg"));
}

}  // namespace
}  // namespace integration
