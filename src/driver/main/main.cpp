// melodora-install: the installer's second stage. Its command line is the first stage's three paths (media
// directory, temporary log file, removal utility); everything else comes from the environment:
//   WINEPREFIX        the target machine (default ~/.wine); a prefix whose Wine server runs is refused
//   ML_RESPONSE_FILE  answer every prompt from this response file, without windows
//   ML_TRANSCRIPT     write a transcript of what was shown and answered; in real windows this records the run
//                     as a response file that replays it unattended
//   ML_TOOLKIT        "headless" or "qt"; without it, real windows when a display is available and no response
//                     file is named
// The exit status is the installer's exit code: 6 complete, 5 failed, 4 abandoned after an error, 3 left by the
// user; 1 when the installer could not start at all (among others: no display and no response file, or another
// installation or removal running on the prefix).
//
// An interrupt, termination or hang-up signal ends the run as the Exit button does — the removal utility takes
// back what was installed, exit status 3 — at the next point where the installation gives the window system a
// turn (between two files, between two converted records), without asking. A write beyond the file-size limit
// fails as a full disk does. The run holds the prefix's lock (platform/kernel/PrefixLock.h) from start to end:
// the one melodora-setup hands down through ML_PREFIX_LOCK_FD, else its own.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/Quit.h"
#include "common/Setup.h"
#include "driver/Forms.h"
#include "driver/Run.h"
#include "driver/main/Session.h"
#include "platform/base/Environment.h"
#include "platform/base/RuntimeError.h"
#include "platform/dde/ProgMan.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/PrefixLock.h"
#include "platform/kernel/StopSignals.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Dde.h"
#include "platform/toolkit/RunOptions.h"
#include "platform/toolkit/Toolkit.h"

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

// Acts on a stop signal at the installation's yield points: the run leaves as the Exit button does.
class StopWatch : public platform::toolkit::Observer {
 public:
  explicit StopWatch(common::Setup& setup) : setup_(setup) { setup_.toolkit.AddObserver(*this); }
  ~StopWatch() override { setup_.toolkit.RemoveObserver(*this); }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  void EventsProcessed() override {
    const int signal = platform::kernel::PendingStopSignal();
    if (signal == 0 || stopping_) return;
    stopping_ = true;
    Report(std::string("stopped by ") + platform::kernel::StopSignalName(signal) +
           "; leaving as Exit Setup does, and taking back what was installed");
    common::QuitSetupOnStop(setup_);
  }

 private:
  common::Setup& setup_;
  bool stopping_ = false;
};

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

  std::optional<platform::kernel::PrefixLock> lock;
  std::optional<platform::kernel::Machine> machine;
  try {
    lock.emplace(platform::kernel::PrefixLock::Acquire(platform::kernel::DefaultPrefixDir(environment), environment));
    platform::kernel::MachineOptions machineOptions;
    machineOptions.prefixLock = &*lock;
    machine.emplace(platform::kernel::Machine::OpenDefault(machineOptions));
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

  // Program Manager answers in the process, as Wine's shell would: its groups and items are Start Menu folders
  // and links of the prefix.
  platform::dde::ProgMan progman(*machine);
  platform::toolkit::DdeServices ddeServices;
  progman.RegisterWith(ddeServices);
  toolkit.SetDdeClient(&ddeServices);

  platform::runtime::Files files(*machine);
  platform::support::SupportLibrary support(*machine);
  common::Setup setup(*machine, files, toolkit, support);
  driver::InstallerForms forms(setup);
  setup.strCommandLine = driver::JoinCommandLine(arguments);
  StopWatch stopWatch(setup);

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
  // From the start: a signal before the sequence runs is acted on at its first yield point.
  platform::kernel::CatchStopSignals();
  platform::kernel::IgnoreFileSizeSignal();
  try {
    return Run(arguments);
  } catch (const std::exception& e) {
    Report(e.what());
    return kCannotStart;
  }
}
