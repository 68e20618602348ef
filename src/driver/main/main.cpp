// melodora-install: the installer's second stage. Its command line is the first stage's three paths (media
// directory, temporary log file, removal utility); everything else comes from the environment:
//   WINEPREFIX        the target machine (default ~/.wine); a prefix whose Wine server runs is refused
//   ML_RESPONSE_FILE  answer every prompt from this response file, without windows
//   ML_TRANSCRIPT     write a transcript of what was shown and answered; in real windows this records the run
//                     as a response file that replays it unattended
//   ML_TOOLKIT        "headless" or "qt"; without it, real windows when a display is available and no response
//                     file is named
// The exit status is the installer's exit code: 6 complete, 5 failed, 4 abandoned after an error, 3 left by the
// user; 1 when the installer could not start at all (among others: no display and no response file).
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/Setup.h"
#include "driver/Forms.h"
#include "driver/Run.h"
#include "driver/main/Session.h"
#include "platform/base/Environment.h"
#include "platform/base/RuntimeError.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/RunOptions.h"

namespace {

constexpr int kCannotStart = 1;
// The title of message boxes that name none of their own.
const char* const kProgramTitle = "Setup";

constexpr const char* kUsage = R"(usage: melodora-install MEDIA_DIR LOG_FILE REMOVAL_UTILITY

The second stage of Melodora32 Setup, started by melodora-setup with three Windows paths of the prefix: the
directory of the installation files, the temporary installation log, and the removal utility.

environment:
  WINEPREFIX        the target machine (default ~/.wine); a prefix whose Wine server runs is refused
  ML_RESPONSE_FILE  answer every prompt from this response file, without windows
  ML_TRANSCRIPT     write a transcript of what was shown and answered (in real windows: a recording that replays)
  ML_TOOLKIT        "headless" or "qt"; without it, real windows when a display is available and no response
                    file is named

exit status: 6 complete, 5 failed, 4 abandoned after an error, 3 left by the user, 1 could not start.
)";

void Report(const std::string& strText) { std::cerr << "melodora-install: " << strText << '\n'; }

int Run(const std::vector<std::string>& arguments) {
  const platform::EnvironmentLookup environment = platform::HostEnvironment();
  platform::toolkit::RunOptions runOptions;
  try {
    runOptions = platform::toolkit::ReadRunOptions(environment);
  } catch (const std::invalid_argument& e) {
    Report(e.what());
    return kCannotStart;
  }
  // Decided before the machine is touched: a run that cannot be shown leaves the prefix alone.
  try {
    platform::toolkit::ChoosePresentation(runOptions, platform::toolkit::DisplayNamed(environment),
                                          platform::toolkit::RealWindowsBuilt(), driver::kHowToRunUnattended);
  } catch (const platform::toolkit::PresentationError& e) {
    Report(e.what());
    return kCannotStart;
  }

  std::optional<platform::kernel::Machine> machine;
  try {
    machine.emplace(platform::kernel::Machine::OpenDefault());
  } catch (const std::exception& e) {
    Report(e.what());
    return kCannotStart;
  }

  std::optional<driver::Session> session;
  try {
    session.emplace(runOptions, environment);
  } catch (const std::exception& e) {
    Report(e.what());
    return kCannotStart;
  }
  platform::toolkit::Toolkit& toolkit = session->App();
  toolkit.SetTitle(kProgramTitle);
  toolkit.SetProblemSink(Report);

  platform::runtime::Files files(*machine);
  platform::support::SupportLibrary support(*machine);
  common::Setup setup(*machine, files, toolkit, support);
  driver::InstallerForms forms(setup);
  setup.strCommandLine = driver::JoinCommandLine(arguments);

  try {
    return driver::RunSetup(setup, Report);
  } catch (const platform::RuntimeError& e) {
    // A run-time error in the middle of an error handler: nothing is left to report it to the user.
    Report("unhandled run-time error " + std::to_string(e.Number()) + ": " + e.Description());
    return 5;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The first stage never passes an option, so a lone request for help cannot be a real installation.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  try {
    return Run(arguments);
  } catch (const std::exception& e) {
    Report(e.what());
    return kCannotStart;
  }
}
