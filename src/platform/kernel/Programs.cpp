// Programs: finding a program by the Windows search rules and starting it by its kind, natively or through Wine.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/MachineImpl.h"
#include "platform/kernel/Process.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// Symbolic links are followed, so a link to a file counts; a dangling link or any stat failure
// gives false.
bool IsRegularFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A host program by name in the directories of path (the PATH of the machine's environment; unset, the usual ones).
std::optional<fs::path> FindInPath(const std::optional<std::string>& path, const std::string& name) {
  // Only an unset PATH takes the usual directories; one that is set but empty searches nothing.
  std::string_view dirs = path ? std::string_view(*path) : "/usr/local/bin:/usr/bin:/bin";
  std::size_t i = 0;
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string_view::npos) j = dirs.size();
    // An empty entry, as in "/a::/b", is skipped rather than read as the current directory.
    if (j > i) {
      fs::path candidate = fs::path(std::string(dirs.substr(i, j - i))) / name;
      // Execute permission alone is not enough, since directories usually carry it too.
      if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    i = j + 1;
  }
  return std::nullopt;
}

}  // namespace

// The host's process id, not one that Wine hands out.
DWORD Machine::GetCurrentProcessId() const { return static_cast<DWORD>(::getpid()); }

std::optional<fs::path> Machine::FindProgram(std::string_view program) const {
  if (program.empty()) return std::nullopt;
  std::size_t sep = program.find_last_of("\\/");
  std::string_view file = sep == std::string_view::npos ? program : program.substr(sep + 1);
  std::vector<std::string> names;
  // The dot is looked for in the last component only: "C:\a.b\setup" is tried as "setup.exe" and
  // then as "setup", while "setup.1" is tried only as it stands.
  if (file.find('.') == std::string_view::npos) names.push_back(std::string(program) + ".exe");
  names.emplace_back(program);

  auto tryPath = [&](const std::string& windowsPath) -> std::optional<fs::path> {
    Resolution r = impl_->Resolve(windowsPath, Existence::Existing);
    if (r.ok() && IsRegularFile(r.host)) return r.host;
    return std::nullopt;
  };
  // A drive prefix counts as a directory even without a separator, so "C:setup.exe" is tried in
  // that one place and never searched for.
  const bool hasDir = sep != std::string_view::npos || (program.size() >= 2 && program[1] == ':');
  if (hasDir) {
    for (const std::string& n : names)
      if (auto p = tryPath(n)) return p;
    return std::nullopt;
  }
  // The order decides which of two equal names starts. Both spellings are tried in one directory
  // before the next, so "setup" in the application directory wins over "setup.exe" in the Windows
  // directory. PATH takes no part.
  std::vector<std::string> dirs;
  if (!impl_->options.applicationDir.empty()) dirs.push_back(impl_->options.applicationDir);
  dirs.push_back(CurrentDirectory());
  dirs.push_back(SystemDirectory());
  dirs.push_back(WindowsDirectory());
  for (const std::string& d : dirs) {
    std::string base = d;
    if (!base.empty() && base.back() != '\\') base += '\\';
    for (const std::string& n : names)
      if (auto p = tryPath(base + n)) return p;
  }
  return std::nullopt;
}

const std::optional<fs::path>& Machine::WineProgram() const { return impl_->options.wineProgram; }

// Throws when the command line is empty, the program is not found, or its kind cannot be started.
// The exit code is filled in only when wait is set.
ProgramRun Machine::StartProgram(std::string_view commandLine, int /*showCmd*/, bool wait) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) throw RuntimeError(errInvalidProcedureCall);
  // Another program may make any names and drive links; what is known of them is not trusted past it.
  impl_->statuses.Forget();
  impl_->entries.Forget();
  impl_->ForgetDriveLinks();
  std::string program = args[0];
  args.erase(args.begin());

  std::size_t sep = program.find_last_of("\\/");
  std::string base = sep == std::string::npos ? program : program.substr(sep + 1);
  ProgramRun run;
  const std::vector<std::pair<std::string, std::string>> prefixEnv = {{"WINEPREFIX", impl_->prefix.string()}};
  std::optional<fs::path> workDir;
  if (Resolution cwd = impl_->Resolve(CurrentDirectory(), Existence::Existing); cwd.ok()) workDir = cwd.host;

  // Matched by base name before any search, so no such program has to exist; a directory in front
  // of the name makes no difference.
  if (text::EqualsNoCase(base, "notepad") || text::EqualsNoCase(base, "notepad.exe")) {
    // Headless there is nothing to show; with a display the desktop's viewer shows the text.
    if (wait) run.exitCode = 0;
    if (args.empty() || !impl_->Env("DISPLAY").has_value() || impl_->Env("DISPLAY")->empty()) return run;
    Resolution r = impl_->Resolve(args[0], Existence::Existing);
    if (!r.ok()) return run;
    // A configured viewer goes before xdg-open even when its path is empty, which then shows
    // nothing.
    auto viewer = impl_->options.textViewer ? impl_->options.textViewer : FindInPath(impl_->Env("PATH"), "xdg-open");
    if (!viewer || viewer->empty()) return run;
    HostProcess p = HostProcess::Start(HostCommand{*viewer, {r.host.string()}, workDir, prefixEnv});
    run.pid = p.Pid();
    if (wait) {
      run.exitCode = p.Wait();
    } else {
      p.Detach();
    }
    return run;
  }

  auto host = FindProgram(program);
  if (!host) throw RuntimeError(errFileNotFound);
  HostCommand command{*host, args, workDir, prefixEnv};
  ImageKind kind = ClassifyImage(*host);
  const bool pe = kind == ImageKind::PortableExecutable;
  if (pe) {
    // As with the viewer, a configured but empty path is not replaced from PATH; it ends in the
    // error below.
    std::optional<fs::path> wine =
        impl_->options.wineProgram ? impl_->options.wineProgram : FindInPath(impl_->Env("PATH"), "wine");
    if (!wine || wine->empty()) throw RuntimeError(errInvalidProcedureCall);
    // Wine reads the hives when its server starts and writes them when it stops.
    SaveRegistry();
    command.program = *wine;
    // The program becomes Wine's first argument, ahead of its own: "setup.exe /s" runs as wine,
    // host path of setup.exe, "/s".
    command.args.insert(command.args.begin(), host->string());
  } else if (kind != ImageKind::Elf && kind != ImageKind::Script) {
    throw RuntimeError(errInvalidProcedureCall);
  } else if (const PrefixLock* lock = impl_->options.prefixLock; lock != nullptr && lock->Descriptor() >= 0) {
    const std::string& prefix = impl_->prefix.native();
    const std::string& path = host->native();
    // Only a native program inside the prefix gets the lock. The '/' test keeps prefix "/p/win"
    // from matching "/p/window/x", the size test keeps that index in range, and the prefix must
    // carry no trailing slash to match.
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/') {
      command.inheritDescriptors.push_back(lock->Descriptor());
      command.setEnv.push_back(lock->Variable());
    }
  }
  HostProcess p = HostProcess::Start(command);
  run.pid = p.Pid();
  if (!wait) {
    p.Detach();
    // Set only once the start has succeeded; this path neither waits for the Wine server nor
    // reloads the registry.
    if (pe) impl_->wineStartedDetached = true;
    return run;
  }
  run.exitCode = p.Wait();
  // Forgotten a second time because the search above may have filled these again before the
  // program made its changes.
  impl_->statuses.Forget();
  impl_->entries.Forget();
  impl_->ForgetDriveLinks();
  if (pe) {
    // The server beside the wine that was started is preferred to one on PATH, which could belong
    // to another installation.
    fs::path wineserver = command.program.parent_path() / "wineserver";
    if (!IsRegularFile(wineserver)) wineserver = FindInPath(impl_->Env("PATH"), "wineserver").value_or(fs::path());
    if (!wineserver.empty()) {
      // With -w this returns once the server has ended. It has to come before the reload, which
      // would otherwise read hives not yet written; without a wineserver the reload happens at
      // once.
      HostProcess w = HostProcess::Start(HostCommand{wineserver, {"-w"}, std::nullopt, prefixEnv});
      w.Wait();
    }
    impl_->reg.Reload();
  }
  return run;
}

}  // namespace platform::kernel
