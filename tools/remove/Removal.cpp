// The program around the remover: its command line, waiting for the installer, the prefix and the way to ask.
#include "remove/Removal.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/PrefixLock.h"
#include "platform/kernel/Process.h"
#include "platform/toolkit/Presentation.h"
#include "platform/toolkit/RunOptions.h"
#include "platform/toolkit/Toolkit.h"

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
                   const Reporter& report) {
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
  // Taking back a failed installation cannot wait for Wine to end on the prefix: its files go now, and a registry
  // change it needs is refused at the save, keeping the log to finish it with a later run. An installation
  // whose registry save was refused (Wine was started meanwhile) needs none.
  machineOptions.evenWhileWineRuns = options.errorCode.has_value();
  std::optional<kernel::PrefixLock> lock;
  std::optional<kernel::Machine> machine;
  try {
    const auto prefix = environment("WINEPREFIX");
    const std::filesystem::path prefixDir =
        prefix && !prefix->empty() ? std::filesystem::path(*prefix) : kernel::DefaultPrefixDir();
    // One run on a prefix at a time: the installation or removal holding it now, unless it is the one that started
    // us and handed its lock down. A missing prefix is left to the opening below to report.
    std::error_code ec;
    if (std::filesystem::is_directory(prefixDir, ec)) lock.emplace(kernel::PrefixLock::Acquire(prefixDir, environment));
    machine.emplace(kernel::Machine::Open(prefixDir, machineOptions));
  } catch (const std::exception& e) {
    report(e.what());
    return kRefused;
  }

  if (options.errorCode) return RunRemoval(*machine, nullptr, options, report);

  platform::toolkit::RunOptions run;
  std::optional<platform::toolkit::Presentation> presentation;
  try {
    run = platform::toolkit::ReadRunOptions(environment);
    // A transcript named in the environment is the installer's, which started us: it is left alone.
    run.transcriptFile.clear();
    presentation.emplace(run, environment, platform::toolkit::PresentationRequest{"qlremove", kUnattendedAdvice, {}});
  } catch (const std::exception& e) {
    report(e.what());
    return kRefused;
  }
  presentation->App().SetTitle(kRemovalTitle);
  return RunRemoval(*machine, &presentation->App(), options, report);
}

}  // namespace tools::remove
