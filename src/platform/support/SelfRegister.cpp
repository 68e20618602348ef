#include "platform/support/SelfRegister.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Process.h"
#include "platform/registry/RegFile.h"

namespace platform::support {

namespace fs = std::filesystem;
using kernel::HostCommand;
using kernel::HostProcess;

namespace {

constexpr std::int16_t kUnexpected = 1;
constexpr std::int16_t kNotLoaded = 3;
constexpr std::chrono::milliseconds kPollInterval{50};

// The loader that runs 32-bit programs in the machine's prefix, or nothing when the machine has no Wine.
std::optional<fs::path> Wine32Loader(const kernel::Machine& machine) {
  const auto& configured = machine.WineProgram();
  fs::path loader = configured ? *configured : fs::path(WINE32_LOADER);
  if (loader.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(loader, ec)) return std::nullopt;
  return loader;
}

// C:\ of the prefix when it has one: Wine complains of a working directory outside its drives.
std::optional<fs::path> WineWorkDir(const fs::path& prefix) {
  std::error_code ec;
  if (fs::is_directory(prefix / "drive_c", ec)) return prefix / "drive_c";
  return std::nullopt;
}

// Wine's server for a loader: the one installed beside it.
fs::path WineServerFor(const fs::path& loader) { return loader.parent_path() / "wineserver"; }

void RunServer(const fs::path& server, const char* option,
               const std::vector<std::pair<std::string, std::string>>& env) {
  std::error_code ec;
  if (!fs::is_regular_file(server, ec)) return;
  try {
    HostProcess w = HostProcess::Start(HostCommand{server, {option}, std::nullopt, env});
    w.Wait();
  } catch (const std::exception&) {
    // Without its server nothing of Wine is left running to wait for.
  }
}

// Waits for the child up to the bound; a child still running then is killed. Nothing when it did not end by itself.
std::optional<int> WaitBounded(HostProcess& p, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (p.Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(p.Pid(), SIGKILL);
      p.Wait();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return p.Wait();
}

bool IsRegedit(const std::string& program) {
  std::size_t sep = program.find_last_of("\\/");
  std::string base = sep == std::string::npos ? program : program.substr(sep + 1);
  return text::EqualsNoCase(base, "regedit") || text::EqualsNoCase(base, "regedit.exe");
}

bool IsSilentSwitch(const std::string& arg) { return text::EqualsNoCase(arg, "/s") || text::EqualsNoCase(arg, "-s"); }

// "REGEDIT /S FILE..." merged by the built-in editor: each file that exists is merged, in order, into the view a
// 32-bit program sees. Nothing is started, so nothing can fail to start.
void MergeFiles(kernel::Machine& machine, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    kernel::Resolution r = machine.Resolve(file, kernel::Existence::Existing);
    if (!r.ok() || !r.exists) continue;
    std::ifstream in(r.host.native(), std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    registry::MergeRegFile(machine.Reg(), bytes);
  }
}

}  // namespace

std::int16_t SelfRegisterLibrary(kernel::Machine& machine, std::string_view libraryPath,
                                 std::chrono::milliseconds timeout) {
  // Only an existing file is handed over, by its full Windows path: a text that regsvr32 would take for one of its
  // switches never reaches it.
  kernel::Resolution r = machine.Resolve(libraryPath, kernel::Existence::Existing);
  std::error_code ec;
  if (!r.ok() || !r.exists || !fs::is_regular_file(r.host.native(), ec)) return kNotLoaded;
  const std::optional<fs::path> loader = Wine32Loader(machine);
  if (!loader) return kUnexpected;
  const std::vector<std::pair<std::string, std::string>> env = {{"WINEPREFIX", machine.PrefixDir().string()},
                                                                {"WINEDEBUG", "-all"}};
  const fs::path server = WineServerFor(*loader);
  std::optional<int> exitCode;
  try {
    // Wine reads the hives when its server starts and writes them back when it stops.
    machine.SaveRegistry();
    HostProcess p = HostProcess::Start(
        HostCommand{*loader, {"regsvr32", "/s", r.windows.ToString()}, WineWorkDir(machine.PrefixDir()), env});
    exitCode = WaitBounded(p, timeout);
  } catch (const std::exception&) {
    return kUnexpected;
  }
  // A registration that did not end leaves its server and any program it started: end them all, so that the
  // hives are written and nothing is left running on the prefix.
  if (!exitCode) RunServer(server, "-k", env);
  RunServer(server, "-w", env);
  try {
    machine.ReloadRegistry();
  } catch (const std::exception&) {
    return kUnexpected;
  }
  if (!exitCode) return kUnexpected;
  switch (*exitCode) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
      return static_cast<std::int16_t>(*exitCode);
    default:
      return kUnexpected;
  }
}

LONG RunAndWait(kernel::Machine& machine, std::string_view commandLine, LONG windowState) {
  std::vector<std::string> args = kernel::SplitCommandLine(commandLine);
  if (!args.empty() && IsRegedit(args[0])) {
    bool silent = false;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (IsSilentSwitch(args[i])) {
        silent = true;
      } else if (!args[i].empty() && args[i][0] != '/' && args[i][0] != '-') {
        files.push_back(args[i]);
      }
    }
    if (silent) {
      MergeFiles(machine, files);
      return -1;
    }
  }
  try {
    machine.StartProgram(commandLine, static_cast<int>(windowState), true);
  } catch (const std::exception&) {
    return 0;
  }
  return -1;
}

}  // namespace platform::support
