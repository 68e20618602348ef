// Whole runs of melodora-install as a separate process, the way the first stage starts it: a prefix prepared as
// the first stage leaves it, the three paths on the command line, a response file and a transcript.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "driver/DriverRig.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/Process.h"
#include "platform/support/LogWriter.h"
#include "support/Files.h"
#include "support/FirstStagePrefix.h"
#include "support/HostLookup.h"
#include "support/OldCatalogue.h"
#include "support/Programs.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::RecordedArguments;

using testsupport::SampleMediaDir;
using testsupport::SourceDir;

// Paths the first stage hands over. The log's name has a blank, so it travels quoted.
const char* const kMedia = R"(D:\)";
const char* const kLog = R"(C:\users\tester\Temp\ML SETUP.LOG)";
const char* const kRemoval = R"(C:\windows\QLREMOVE.EXE)";

// Holds one prepared prefix and starts the installer in it. Everything lies below one temporary
// directory, so tests share no state, and the host paths stay available for checks after the run.
class FirstStage {
 public:
  explicit FirstStage(bool withSetupList = true) {
    testsupport::FirstStageOptions options;
    options.setupList = withSetupList;
    options.log = kLog;
    options.removal = kRemoval;
    // Makes the removal utility note its arguments, which is how the tests can tell that it was
    // started.
    options.recordingRemoval = true;
    platform::kernel::Machine machine = testsupport::PrepareFirstStagePrefix(prefix, options);
    // The older program's catalogue, which the demo's answers convert.
    testsupport::PlaceOldCatalogue(machine);
    removal = Host(machine, kRemoval);
    log = Host(machine, kLog);
    // Worked out before the installer has created the file, which is why Host accepts paths that
    // do not exist.
    placedLog = Host(machine, R"(C:\Program Files\Melodora32\QLREMOVE.LOG)");
  }

  // Runs the installer to its end; its exit status.
  int Run(const std::string& responses, std::vector<std::string> args = {kMedia, kLog, kRemoval}) {
    testsupport::WriteFile(root.Path() / "run.responses", responses);
    platform::kernel::HostCommand command;
    command.program = ML_INSTALL_EXE;
    command.args = std::move(args);
    // The child finds its prefix, answers and transcript through these variables. TMP and TEMP are
    // emptied so that the values of the account running the tests do not reach it.
    command.setEnv = {{"WINEPREFIX", prefix.string()},
                      {"ML_RESPONSE_FILE", (root.Path() / "run.responses").string()},
                      {"ML_TRANSCRIPT", transcript.string()},
                      {"TMP", ""},
                      {"TEMP", ""}};
    // Waits for the end of the process, so the transcript and the moved log are complete when Run
    // returns.
    return platform::kernel::HostProcess::Start(command).Wait();
  }

  std::string Transcript() const { return testsupport::ReadFile(transcript); }

  // Must stay ahead of prefix and transcript: members are initialized in the order of declaration,
  // and both paths are built from root.
  testsupport::TempDir root;
  fs::path prefix = root.Path() / "prefix";
  fs::path transcript = root.Path() / "transcript.ini";
  fs::path removal;
  fs::path log;
  fs::path placedLog;

 private:
  static fs::path Host(const platform::kernel::Machine& machine, const char* windowsPath) {
    return machine.HostPath(windowsPath, platform::kernel::Existence::Any);
  }
};

// A catch-all that answers OK whatever the box says. The exit test puts its own answer for the
// question ahead of it.
const char* const kLeaveEverything = "[Rule MsgBox]\nTextLike = *\nAnswer = OK\n";

TEST(InstallerRun, TheDemoCompletesWithCodeSix) {
  FirstStage stage;
  EXPECT_EQ(stage.Run(testsupport::ReadFile(SampleMediaDir() / "demo.responses")), 6);
  const std::string transcript = stage.Transcript();
  EXPECT_NE(transcript.find("Text = Melodora32 Setup was completed successfully."), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(R"(Shows.lblDestDir = C:\Program Files\Melodora32\)"), std::string::npos);
  // A completed run must not mention the removal utility, and the log must have left its first
  // place.
  EXPECT_EQ(transcript.find("application removal utility"), std::string::npos);
  // The log was kept from the start of copying, moved into the application directory and closed there in order.
  EXPECT_TRUE(platform::support::LogReader::ReadFile(stage.placedLog.string()).fEnded);
  EXPECT_FALSE(fs::exists(stage.log));
}

TEST(InstallerRun, ExitConfirmedInTheWelcomeDialogEndsWithThreeAndStartsRemoval) {
  FirstStage stage;
  // Two answers are needed: the button that asks to leave, then Yes to the question that follows.
  const int status = stage.Run(
      "[Form frmWelcome]\nPress = cmdExit\n\n"
      "[MsgBox]\nText = Are you sure you want to Exit?\nAnswer = Yes\n\n" +
      std::string(kLeaveEverything));
  EXPECT_EQ(status, 3);
  const auto args = RecordedArguments(stage.removal);
  ASSERT_TRUE(args.has_value());
  // The count is checked before indexing. The log path contains a blank and must still arrive as
  // one argument, at position 1.
  ASSERT_EQ(args->size(), 7u);
  EXPECT_EQ((*args)[0], "-n");
  EXPECT_EQ((*args)[1], kLog);
  EXPECT_EQ((*args)[3], "3");
  EXPECT_EQ((*args)[5], "-w");
}

TEST(InstallerRun, MissingSetupListShowsTheFaultThenTheFailureAndEndsWithFive) {
  FirstStage stage(false);
  EXPECT_EQ(stage.Run(kLeaveEverything), 5);
  const std::string transcript = stage.Transcript();
  const std::size_t fault = transcript.find("Text = The SETUP.LST file is corrupt or could not be found.");
  // This message begins with a blank, and the transcript shows it in quotes.
  const std::size_t failure = transcript.find("Text = \" Setup was not completed successfully.\"");
  // Both texts must be found before their positions are compared; npos would make the order
  // meaningless.
  ASSERT_NE(fault, std::string::npos) << transcript;
  ASSERT_NE(failure, std::string::npos) << transcript;
  EXPECT_LT(fault, failure);
  EXPECT_NE(transcript.find("Title = Setup Message"), std::string::npos);
}

TEST(InstallerRun, UnansweredPromptLeavesWithThree) {
  FirstStage stage;
  // The response file holds only a comment. The first prompt without an answer ends the run with
  // the same code as a confirmed exit, and the removal utility is started just the same.
  EXPECT_EQ(stage.Run("; nothing is answered\n"), 3);
  EXPECT_TRUE(RecordedArguments(stage.removal).has_value());
}

TEST(InstallerRun, CommandLineFaultEndsWithFive) {
  FirstStage stage;
  // The third path, the removal utility's, is left out.
  EXPECT_EQ(stage.Run(kLeaveEverything, {kMedia, kLog}), 5);
  EXPECT_NE(stage.Transcript().find("Text = Invalid command-line parameters.  Unable to continue."), std::string::npos);
}

TEST(InstallerRun, NoPrefixCannotStart) {
  FirstStage stage;
  // The constructor has already prepared the prefix, so it is taken away here. The response file
  // lies beside it and is not affected.
  fs::remove_all(stage.prefix);
  // Status 1 is none of the quit codes 3 to 6 seen elsewhere, so a caller can tell that setup
  // never began. The installer must not create the prefix itself.
  EXPECT_EQ(stage.Run(kLeaveEverything), 1);
  EXPECT_FALSE(fs::exists(stage.prefix));
}

}  // namespace
}  // namespace e2e
