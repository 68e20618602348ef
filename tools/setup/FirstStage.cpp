#include "setup/FirstStage.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/Process.h"

namespace tools::setup {

namespace fs = std::filesystem;
namespace kernel = platform::kernel;
using platform::registry::Arch;

namespace {

const char* const kRemovalName = "QLREMOVE.EXE";

// 1 for a 32-bit ELF file, 2 for a 64-bit one, 0 otherwise.
int ElfClass(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[5] = {};
  if (!in.read(head, 5)) return 0;
  if (head[0] != 0x7f || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return 0;
  return head[4] == 1 || head[4] == 2 ? head[4] : 0;
}

std::optional<fs::path> FindOnPath(const EnvironmentLookup& environment, const std::string& name) {
  const std::string path = environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const fs::path candidate =
        fs::path(path.substr(start, end - start).empty() ? "." : path.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A directory that looks like a distribution disc: on a CD or DVD file system, or on a read-only mount.
bool LooksLikeDisc(const fs::path& dir) {
  struct statfs fsInfo {};
  if (::statfs(dir.c_str(), &fsInfo) != 0) return false;
  constexpr long kIso9660 = 0x9660;
  constexpr long kUdf = 0x15013346;
  const long type = static_cast<long>(fsInfo.f_type);
  return type == kIso9660 || type == kUdf || (fsInfo.f_flags & ST_RDONLY) != 0;
}

std::optional<fs::path> FindNoCase(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (platform::text::EqualsNoCase(entry.path().filename().string(), name)) return entry.path();
  return std::nullopt;
}

std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

// The Windows path under which the installer reaches the media: a drive that already holds it (other than one
// that exposes the whole host, as Wine's Z: does), else a free letter from D: on given to it.
std::string MediaDrive(kernel::Machine& machine, const fs::path& media, char& mapped) {
  mapped = 0;
  if (auto windows = machine.WindowsPathFor(media)) {
    const auto root = machine.DriveRoot((*windows)[0]);
    std::error_code ec;
    if (root && fs::canonical(*root, ec) != fs::path("/")) return WithBackslash(*windows);
  }
  for (char letter = 'D'; letter <= 'Y'; ++letter) {
    if (machine.DriveRoot(letter)) continue;
    machine.MapDrive(letter, media, LooksLikeDisc(media) ? kernel::DRIVE_CDROM : kernel::DRIVE_FIXED);
    mapped = letter;
    return std::string(1, letter) + ":\\";
  }
  throw SetupError("no drive letter from D: to Y: is free for the media directory " + media.string());
}

// An empty log of a name no other file in the directory has.
std::string MakeTemporaryLog(kernel::Machine& machine) {
  std::string temp = machine.EnvironmentVariable("TEMP").value_or(machine.EnvironmentVariable("TMP").value_or(""));
  kernel::Resolution r = machine.Resolve(temp, kernel::Existence::Any);
  if (temp.empty() || !r.ok()) {
    temp = machine.WindowsDirectory() + "\\TEMP";
    r = machine.Resolve(temp, kernel::Existence::Any);
    if (!r.ok()) throw SetupError("the prefix has no usable TEMP directory");
  }
  std::error_code ec;
  fs::create_directories(r.host, ec);
  if (ec) throw SetupError("cannot make the TEMP directory " + r.host.string() + ": " + ec.message());
  while (!temp.empty() && temp.back() == '\\') temp.pop_back();
  const unsigned seed = static_cast<unsigned>(::getpid());
  for (unsigned i = 0; i < 100000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "MLS%05u.LOG", (seed + i) % 100000);
    const fs::path host = r.host / name;
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      ::close(fd);
      return temp + "\\" + name;
    }
    if (errno != EEXIST)
      throw SetupError("cannot make the installation log " + host.string() + ": " + std::strerror(errno));
  }
  throw SetupError("every installation log name in " + r.host.string() + " is taken");
}

std::optional<std::string> Lookup(const EnvironmentLookup& environment, std::string_view name) {
  auto v = environment(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Installed, the programs stand side by side. In the build tree each is made in a folder of its own, and only a
// melodora-setup running from there looks into it: an installed copy never picks up a build tree's programs.
fs::path ProgramBeside(const fs::path& ownDirectory, const char* name, const char* builtPath) {
  const fs::path beside = ownDirectory / name;
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  std::error_code ec;
  if (*builtPath != '\0' && fs::equivalent(ownDirectory, ML_SETUP_BUILD_DIR, ec)) return builtPath;
  return beside;
}

// The short name of a process's program, read before it is reaped.
std::string ProgramOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

SetupOptions ParseSetupArguments(const std::vector<std::string>& arguments) {
  SetupOptions o;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw SetupError(a + " needs a value");
      return arguments[++i];
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--prefix") {
      o.prefixDir = value();
    } else if (a == "--responses") {
      o.responseFile = value();
    } else if (a == "--transcript") {
      o.transcriptFile = value();
    } else if (a == "--arch") {
      const std::string& arch = value();
      if (arch == "win32") {
        o.arch = Arch::Win32;
      } else if (arch == "win64") {
        o.arch = Arch::Win64;
      } else {
        throw SetupError("--arch is win32 or win64, not '" + arch + "'");
      }
    } else if (!a.empty() && a[0] == '-') {
      throw SetupError("unknown option " + a);
    } else if (o.mediaDir.empty()) {
      o.mediaDir = a;
    } else {
      throw SetupError("one media directory only, not also '" + a + "'");
    }
  }
  if (!o.help && o.mediaDir.empty()) throw SetupError("name the media directory (the one holding SETUP.LST)");
  return o;
}

std::string SetupUsage() {
  return "usage: melodora-setup [--prefix DIR] [--arch win32|win64] [--responses FILE] [--transcript FILE] "
         "MEDIA_DIR\n"
         "Installs from MEDIA_DIR (the directory holding SETUP.LST) into a Wine prefix.\n"
         "  --prefix DIR       the prefix (default: WINEPREFIX, else ~/.wine); made when it does not exist\n"
         "  --arch ARCH        the architecture of a new prefix (default: win64 when only a 64-bit Wine is\n"
         "                     installed, else win32)\n"
         "  --responses FILE   answer every question from this response file, without windows\n"
         "  --transcript FILE  write what was shown and answered to FILE\n"
         "Exit status: 0 installed; 3 cancelled; 4 abandoned after an error; 5 failed; 1 the installer did not\n"
         "run; 2 bad usage or the prefix or media could not be made ready.\n";
}

WineLoaders FindWineLoaders(const EnvironmentLookup& environment) {
  WineLoaders found;
  const auto wine = FindOnPath(environment, "wine");
  if (!wine) return found;
  std::error_code ec;
  const fs::path bin = fs::canonical(*wine, ec).parent_path();
  for (const fs::path& p : {bin / "wine", bin / "wine64", fs::path("/usr/lib/wine/wine"),
                            fs::path("/usr/lib/wine/wine64"), fs::path("/usr/lib/i386-linux-gnu/wine/i386-unix/wine"),
                            fs::path("/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/wine64")}) {
    const int cls = ElfClass(p);
    if (cls == 1) found.has32 = true;
    if (cls == 2) found.has64 = true;
  }
  return found;
}

Arch ChooseArchitecture(const WineLoaders& wine) { return wine.has64 && !wine.has32 ? Arch::Win64 : Arch::Win32; }

PreparedInstall PrepareInstallation(kernel::Machine& machine, const fs::path& mediaDir,
                                    const fs::path& removalProgram) {
  std::error_code ec;
  const fs::path media = fs::canonical(mediaDir, ec);
  if (ec || !fs::is_directory(media)) throw SetupError("the media directory " + mediaDir.string() + " does not exist");
  const auto list = FindNoCase(media, "SETUP.LST");
  if (!list) throw SetupError("the media directory " + media.string() + " holds no SETUP.LST");

  PreparedInstall prepared;
  prepared.mediaDir = MediaDrive(machine, media, prepared.mappedDrive);

  const std::string windows = machine.WindowsDirectory();
  const fs::path listTarget = machine.HostPath(windows + "\\SETUP.LST", kernel::Existence::ParentExists);
  fs::copy_file(*list, listTarget, fs::copy_options::overwrite_existing, ec);
  if (ec) throw SetupError("cannot copy SETUP.LST to " + listTarget.string() + ": " + ec.message());

  prepared.logFile = MakeTemporaryLog(machine);

  prepared.removalExe = windows + "\\" + kRemovalName;
  const fs::path removalTarget = machine.HostPath(prepared.removalExe, kernel::Existence::ParentExists);
  fs::copy_file(removalProgram, removalTarget, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(removalTarget, fs::perms(0755), ec);
  if (ec)
    throw SetupError("cannot place the removal utility " + removalProgram.string() + " at " + removalTarget.string() +
                     ": " + ec.message());

  machine.SaveRegistry();
  return prepared;
}

int SetupProgram(const std::vector<std::string>& arguments, const EnvironmentLookup& environment,
                 const fs::path& ownDirectory, const Reporter& report) {
  SetupOptions options;
  try {
    options = ParseSetupArguments(arguments);
  } catch (const SetupError& e) {
    report(e.what());
    report(SetupUsage());
    return kNotPrepared;
  }
  if (options.help) {
    report(SetupUsage());
    return kInstalled;
  }

  const fs::path installer = ProgramBeside(ownDirectory, "melodora-install", ML_INSTALLER_BUILD_PATH);
  const fs::path removal = ProgramBeside(ownDirectory, "qlremove", ML_REMOVAL_BUILD_PATH);
  for (const fs::path& p : {installer, removal}) {
    if (::access(p.c_str(), X_OK) != 0) {
      report(p.string() + " is missing; it belongs beside melodora-setup");
      return kNotPrepared;
    }
  }

  fs::path prefix = options.prefixDir;
  if (prefix.empty()) {
    if (auto wp = Lookup(environment, "WINEPREFIX")) {
      prefix = *wp;
    } else if (auto home = Lookup(environment, "HOME")) {
      prefix = fs::path(*home) / ".wine";
    } else {
      report("set WINEPREFIX or HOME, or name the prefix with --prefix");
      return kNotPrepared;
    }
  }
  prefix = fs::absolute(prefix);

  PreparedInstall prepared;
  try {
    const bool existed = kernel::IsPrefix(prefix);
    kernel::MachineOptions machineOptions;
    machineOptions.createIfMissing = true;
    machineOptions.newPrefixArch = options.arch.value_or(ChooseArchitecture(FindWineLoaders(environment)));
    kernel::Machine machine = kernel::Machine::Open(prefix, machineOptions);
    if (existed && options.arch && machine.Architecture() != *options.arch)
      throw SetupError("the prefix " + prefix.string() + " is " +
                       (machine.Architecture() == Arch::Win64 ? "win64" : "win32") + "; --arch cannot change that");
    if (!existed)
      report("made a new " + std::string(machine.Architecture() == Arch::Win64 ? "win64" : "win32") + " prefix in " +
             prefix.string());
    prepared = PrepareInstallation(machine, options.mediaDir, removal);
    if (prepared.mappedDrive) report("the media directory is drive " + std::string(1, prepared.mappedDrive) + ":");
  } catch (const std::exception& e) {
    report(e.what());
    return kNotPrepared;
  }

  kernel::HostCommand command;
  command.program = installer;
  command.args = {prepared.mediaDir, prepared.logFile, prepared.removalExe};
  command.setEnv.emplace_back("WINEPREFIX", prefix.string());
  if (!options.responseFile.empty())
    command.setEnv.emplace_back("ML_RESPONSE_FILE", fs::absolute(options.responseFile).string());
  if (!options.transcriptFile.empty())
    command.setEnv.emplace_back("ML_TRANSCRIPT", fs::absolute(options.transcriptFile).string());

  // The removal utility the installer starts when it does not complete outlives it; as the reaper of orphaned
  // descendants this program can wait for it too.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int code = -1;
  try {
    kernel::HostProcess process = kernel::HostProcess::Start(command);
    code = process.Wait();
  } catch (const std::exception& e) {
    report("cannot start " + installer.string() + ": " + e.what());
    return kInstallerDidNotRun;
  }
  if (code == 6) {
    report("the installation is complete.");
    return kInstalled;
  }

  std::optional<int> removalStatus;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      break;  // no descendants left
    }
    const bool isRemoval = platform::text::EqualsNoCase(ProgramOf(info.si_pid), kRemovalName);
    int status = 0;
    ::waitpid(info.si_pid, &status, 0);
    if (isRemoval) removalStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string what;
  switch (code) {
    case 3:
      what = "the installation was cancelled";
      break;
    case 4:
      what = "the installation was abandoned after an error";
      break;
    case 5:
      what = "the installation failed";
      break;
    default:
      report("melodora-install ended with status " + std::to_string(code) + " before installing anything");
      return kInstallerDidNotRun;
  }
  if (!removalStatus)
    what += "; no removal utility ran, so what was installed is still there";
  else if (*removalStatus == 0)
    what += "; its changes were taken back";
  else
    what += "; the removal utility could not take back everything (see its messages above)";
  report(what);
  return code;
}

}  // namespace tools::setup
