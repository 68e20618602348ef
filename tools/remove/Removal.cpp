// The program around the remover: its command line, waiting for the installer, the prefix and the way to ask.
#include "remove/Removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/PrefixLock.h"
#include "platform/kernel/Process.h"
#include "platform/toolkit/Presentation.h"
#include "platform/toolkit/RunOptions.h"
#include "platform/toolkit/Toolkit.h"
#include "remove/RemovalWindow.h"
#include "remove/Remover.h"

namespace tools::remove {

namespace kernel = platform::kernel;
namespace text = platform::text;

namespace {

const char* const kUnattendedAdvice =
    "to remove unattended, name a response file that answers the questions in ML_RESPONSE_FILE (see "
    "RESPONSES.md); nothing was changed";

long ParseNumber(const std::string& s, const char* option) {
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0)
    throw UsageError(std::string(option) + " needs a number, not '" + s + "'");
  return n;
}

const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The program an uninstall command starts: its first token, in quotes or up to the first blank.
std::string ProgramOfCommand(const std::string& command) {
  std::string_view rest = text::TrimBlanks(command);
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(' ')));
}

// The removal utility placed in the Windows directory goes when this run was it and nothing names it any more:
// no log left to finish, and no uninstall entry (another installation's, say) that starts it.
void RemoveOwnProgram(kernel::Machine& machine, const std::string& ownProgram, const std::string& logPath,
                      const Reporter& report) {
  if (ownProgram.empty()) return;
  const kernel::Resolution placed = machine.Resolve(machine.WindowsDirectory() + "\\QLREMOVE.EXE");
  if (!placed.ok() || !placed.exists || !SameFile(placed.host.string(), ownProgram)) return;
  const kernel::Resolution log = machine.Resolve(logPath);
  if (log.ok() && log.exists) return;
  auto& reg = machine.Reg();
  for (const std::string& entry :
       reg.SubKeys(platform::registry::HKEY_LOCAL_MACHINE, kUninstallKey).value_or(std::vector<std::string>{})) {
    const auto values = reg.Values(platform::registry::HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\" + entry);
    for (const auto& v : values.value_or(std::vector<platform::registry::ValueInfo>{})) {
      if (!text::EqualsNoCase(v.name, "UninstallString")) continue;
      std::string command(v.data.begin(), v.data.end());
      if (auto nul = command.find('\0'); nul != std::string::npos) command.resize(nul);
      const kernel::Resolution program = machine.Resolve(ProgramOfCommand(command));
      if (program.ok() && program.exists && SameFile(program.host.string(), ownProgram)) return;
    }
  }
  if (::unlink(placed.host.c_str()) != 0 && errno != ENOENT)
    report("cannot remove the removal utility " + placed.host.string() + ": " + std::strerror(errno));
}

// Waits until Wine has left the prefix; its server writes the hives when it ends, so they are read again after.
bool WaitForWine(kernel::Machine& machine, const Reporter& report) {
  if (!kernel::IsServerRunning(machine.PrefixDir())) return true;
  report("waiting for Wine to leave the prefix " + machine.PrefixDir().string() +
         " (the removal finishes when its programs have ended)");
  while (kernel::IsServerRunning(machine.PrefixDir())) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  machine.ReloadRegistry();
  return true;
}

}  // namespace

RemovalOptions ParseRemovalArguments(const std::vector<std::string>& arguments) {
  RemovalOptions o;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(std::string(option) + " needs a value");
      return arguments[++i];
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "-n") {
      o.logPath = std::string(text::TrimBlanks(value("-n")));
    } else if (a == "-e") {
      const long code = ParseNumber(value("-e"), "-e");
      if (code < 0 || code > 32767) throw UsageError("-e needs an installer code, not " + std::to_string(code));
      o.errorCode = static_cast<int>(code);
    } else if (a == "-f") {
      o.force = true;
    } else if (a == "-w") {
      const long pid = ParseNumber(value("-w"), "-w");
      if (pid <= 0) throw UsageError("-w needs a process identifier, not " + std::to_string(pid));
      o.waitPid = pid;
    } else {
      throw UsageError("unknown argument '" + a + "'");
    }
  }
  if (!o.help && o.logPath.empty()) throw UsageError("name the installation log with -n");
  // Code 0 is the uninstall entry's "no error": the user's own removal.
  if (o.errorCode == 0) o.errorCode.reset();
  return o;
}

std::string RemovalUsage() {
  return "usage: qlremove -n LOG [-e CODE] [-f] [-w PID]\n"
         "Undoes the installation recorded in LOG, a Windows path of the prefix named by WINEPREFIX.\n"
         "  -n LOG   the installation log\n"
         "  -e CODE  the installation did not complete (1 failed, 2 abandoned, 3 left): remove without questions\n"
         "  -f       go on past a damaged log, undoing what is readable above the damage\n"
         "  -w PID   first wait until the process PID (the installer) has ended\n"
         "Without -e it asks before it starts and before it removes a shared file: in windows when there is a\n"
         "display, else from the response file named by ML_RESPONSE_FILE.\n"
         "Exit status: 0 removed, 1 some changes could not be undone (listed), 2 bad usage,\n"
         "3 nothing changed (the log cannot be used, or no way to ask), 4 nothing changed (you said no).\n";
}

int RemovalProgram(const std::vector<std::string>& arguments, const EnvironmentLookup& environment,
                   const Reporter& report, const std::string& ownProgram, RemovalProgress* progress) {
  RemovalOptions options;
  try {
    options = ParseRemovalArguments(arguments);
  } catch (const UsageError& e) {
    report(e.what());
    report(RemovalUsage());
    return kUsage;
  }
  if (options.help) {
    report(RemovalUsage());
    return kRemoved;
  }
  // The installer that started us must be gone before its log and hives are read.
  if (options.waitPid) kernel::HostProcess::WaitForPid(static_cast<pid_t>(*options.waitPid));

  kernel::MachineOptions machineOptions;
  machineOptions.environment = [&environment](std::string_view name) { return environment(name); };
  // Opened even while Wine runs on the prefix: a removal the user asked for is asked and then waits for Wine to
  // leave (WaitForWine); taking back a failed installation cannot wait, so its files go now and a registry change
  // it needs is refused at the save, keeping the log to finish it with a later run.
  machineOptions.evenWhileWineRuns = true;
  std::optional<kernel::PrefixLock> lock;
  std::optional<kernel::Machine> machine;
  try {
    const auto prefix = environment("WINEPREFIX");
    const std::filesystem::path prefixDir =
        prefix && !prefix->empty() ? std::filesystem::path(*prefix) : kernel::DefaultPrefixDir(environment);
    // One run on a prefix at a time: the installation or removal holding it now, unless it is the one that started
    // us and handed its lock down. A missing prefix is left to the opening below to report.
    std::error_code ec;
    if (std::filesystem::is_directory(prefixDir, ec)) lock.emplace(kernel::PrefixLock::Acquire(prefixDir, environment));
    machine.emplace(kernel::Machine::Open(prefixDir, machineOptions));
  } catch (const std::exception& e) {
    report(e.what());
    return kRefused;
  }

  if (!options.errorCode) options.beforeChanging = [&] { return WaitForWine(*machine, report); };
  auto finish = [&](int status) {
    if (status == kRemoved || status == kIncomplete) RemoveOwnProgram(*machine, ownProgram, options.logPath, report);
    return status;
  };

  // In real windows the removal shows its progress and a closing box as well as its lines.
  auto remove = [&](platform::toolkit::Presentation* shown, platform::toolkit::Toolkit* questions) {
    if (!shown || shown->Kind() != platform::toolkit::PresentationKind::RealWindows)
      return progress ? RunRemoval(*machine, questions, options, report, *progress)
                      : RunRemoval(*machine, questions, options, report);
    WindowRemovalProgress windows(shown->App(), progress);
    const Reporter windowsReport = [&](const std::string& line) {
      windows.Noted(line);
      report(line);
    };
    const int status = RunRemoval(*machine, questions, options, windowsReport, windows);
    windows.Ended();
    return status;
  };

  platform::toolkit::RunOptions run;
  std::optional<platform::toolkit::Presentation> presentation;
  const platform::toolkit::PresentationRequest request{"qlremove", kUnattendedAdvice, {}};
  if (options.errorCode) {
    // Taking back a failed installation asks nothing; where real windows can be had it shows them, and where
    // they cannot it goes on without.
    try {
      run = platform::toolkit::ReadRunOptions(environment);
      run.transcriptFile.clear();
      if (!run.Headless() && platform::toolkit::DisplayNamed(environment) && platform::toolkit::RealWindowsBuilt())
        presentation.emplace(run, environment, request);
    } catch (const std::exception&) {
      presentation.reset();
    }
    if (presentation) presentation->App().SetTitle(kRemovalTitle);
    return finish(remove(presentation ? &*presentation : nullptr, nullptr));
  }

  try {
    run = platform::toolkit::ReadRunOptions(environment);
    // A transcript named in the environment is the installer's, which started us: it is left alone.
    run.transcriptFile.clear();
    presentation.emplace(run, environment, request);
  } catch (const std::exception& e) {
    report(e.what());
    return kRefused;
  }
  presentation->App().SetTitle(kRemovalTitle);
  return finish(remove(&*presentation, &presentation->App()));
}

}  // namespace tools::remove
