#include "setup/FirstStage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <system_error>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/PrefixLock.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/StopSignals.h"
#include "setup/Leftovers.h"
#include "setup/Unattended.h"

namespace tools::setup {

namespace fs = std::filesystem;
namespace kernel = platform::kernel;
using platform::registry::Arch;

namespace {

const char* const kRemovalName = "QLREMOVE.EXE";

const char* const kSplitFileName = "QLXFER.TMP";

// The installer while it runs, and the first stop signal this program received: a signal is handed on to the
// installer at once (from the handler, where only kill() may be called), and looked at once it has ended. A
// signal's handling belongs to the whole process, so these two are its only state of that kind.
volatile std::sig_atomic_t g_installerPid = 0;
volatile std::sig_atomic_t g_stopSignal = 0;

void ForwardStopSignal(int signal) {
  if (g_stopSignal == 0) g_stopSignal = signal;
  const pid_t pid = static_cast<pid_t>(g_installerPid);
  if (pid > 0) ::kill(pid, signal);
}

std::string SignalName(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// The files of one run this program must be able to find after the installer has ended, however it ended.
struct RunFiles {
  PreparedInstall prepared;
  fs::path logHost;                  // the temporary log
  fs::path removalHost;              // the removal utility placed in the prefix
  std::vector<fs::path> splitFiles;  // where the installer joins split files (QLXFER.TMP in TMP and TEMP)
  std::string leftoversNote;         // the lock's note once no log is left: what is still to be given back
};

struct RemovalOutcome {
  int status = -1;
  bool logLeft = true;         // the removal did not get to its end
  bool nothingLogged = false;  // the log was empty: there was nothing to take back
};

// Runs the removal utility on a log, as part of this run (it gets the lock), without questions, and without
// windows: its lines come to this program's standard error, which may be an unattended run's.
RemovalOutcome RunRemovalItself(const fs::path& removal, const fs::path& prefix, const kernel::PrefixLock& lock,
                                const std::string& log, const fs::path& logHost, int removalCode) {
  RemovalOutcome outcome;
  std::error_code ec;
  outcome.nothingLogged = fs::file_size(logHost, ec) == 0 && !ec;
  kernel::HostCommand command;
  command.program = removal;
  command.args = {"-n", log, "-e", std::to_string(removalCode)};
  command.setEnv = {{"WINEPREFIX", prefix.string()}, {"ML_TOOLKIT", "headless"}, lock.Variable()};
  command.inheritDescriptors = {lock.Descriptor()};
  try {
    outcome.status = kernel::HostProcess::Start(command).Wait();
  } catch (const std::exception&) {
    outcome.status = -1;
  }
  outcome.logLeft = fs::exists(logHost, ec);
  return outcome;
}

// After the installer has ended without completing: the split-file temporary goes, the log is taken back when
// `removalCode` is given, and the lock's note is cleared once no log is left to take back.
std::optional<RemovalOutcome> SettleAfterRun(const fs::path& removal, const fs::path& prefix,
                                             const kernel::PrefixLock& lock, const RunFiles& files,
                                             std::optional<int> removalCode) {
  std::error_code ec;
  for (const fs::path& split : files.splitFiles) fs::remove(split, ec);
  std::optional<RemovalOutcome> outcome;
  // The placed copy, where it is there, so that it goes with the installation as it does when the installer
  // starts it.
  const fs::path& program = fs::exists(files.removalHost, ec) ? files.removalHost : removal;
  if (removalCode && fs::exists(files.logHost, ec))
    outcome = RunRemovalItself(program, prefix, lock, files.prepared.logFile, files.logHost, *removalCode);
  try {
    if (!fs::exists(files.logHost, ec)) lock.WriteNote(files.leftoversNote);
  } catch (const std::exception&) {
  }
  return outcome;
}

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
    } else if (a == "--unattended") {
      o.unattended = true;
    } else if (a == "--dir") {
      o.destinationDir = value();
      if (o.destinationDir.empty()) throw SetupError("--dir needs a directory");
    } else if (a == "--print-responses") {
      o.printResponses = true;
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
  if (o.unattended && !o.responseFile.empty())
    throw SetupError("--unattended answers from the built-in responses; give either it or --responses");
  if (!o.destinationDir.empty() && !o.unattended && !o.printResponses)
    throw SetupError(
        "--dir goes with --unattended (or --print-responses); in a response file of your own, "
        "type the directory into frmPath");
  if (!o.help && !o.printResponses && o.mediaDir.empty())
    throw SetupError("name the media directory (the one holding SETUP.LST)");
  return o;
}

std::string SetupUsage() {
  return "usage: melodora-setup [--prefix DIR] [--arch win32|win64] [--responses FILE | --unattended [--dir DIR]]\n"
         "                      [--transcript FILE] MEDIA_DIR\n"
         "       melodora-setup --print-responses [--dir DIR]\n"
         "Installs from MEDIA_DIR (the directory holding SETUP.LST) into a Wine prefix.\n"
         "  --prefix DIR       the prefix (default: WINEPREFIX, else ~/.wine); made when it does not exist\n"
         "  --arch ARCH        the architecture of a new prefix (default: win64 when only a 64-bit Wine is\n"
         "                     installed, else win32)\n"
         "  --responses FILE   answer every question from this response file, without windows\n"
         "  --unattended       answer every question with its default, without windows\n"
         "  --dir DIR          with --unattended: install into DIR (a Windows path, such as 'C:\\Apps\\Melodora32')\n"
         "  --print-responses  print the answers --unattended gives, as a response file to start your own from\n"
         "  --transcript FILE  write what was shown and answered to FILE\n"
         "Exit status: 0 installed; 3 cancelled; 4 abandoned after an error; 5 failed; 1 the installer did not\n"
         "run; 2 bad usage or the prefix or media could not be made ready.\n";
}

WineLoaders FindWineLoaders(const EnvironmentLookup& environment, const std::vector<fs::path>& knownLoaders) {
  WineLoaders found;
  std::vector<fs::path> candidates = knownLoaders;
  for (const char* name : {"wine", "wine64"}) {
    const auto onPath = FindOnPath(environment, name);
    if (!onPath) continue;
    std::error_code ec;
    const fs::path bin = fs::canonical(*onPath, ec).parent_path();
    candidates.push_back(*onPath);
    candidates.push_back(bin / "wine");
    candidates.push_back(bin / "wine64");
  }
  for (const fs::path& p : candidates) {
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
  // A preparation that fails from here on leaves no empty log behind.
  const fs::path logHost = machine.HostPath(prepared.logFile);
  try {
    prepared.removalExe = windows + "\\" + kRemovalName;
    const fs::path removalTarget = machine.HostPath(prepared.removalExe, kernel::Existence::ParentExists);
    fs::copy_file(removalProgram, removalTarget, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(removalTarget, fs::perms(0755), ec);
    if (ec)
      throw SetupError("cannot place the removal utility " + removalProgram.string() + " at " + removalTarget.string() +
                       ": " + ec.message());
    machine.SaveRegistry();
  } catch (...) {
    fs::remove(logHost, ec);
    throw;
  }
  return prepared;
}

int SetupProgram(const std::vector<std::string>& arguments, const EnvironmentLookup& environment,
                 const fs::path& ownDirectory, const Reporter& report, const Reporter& output) {
  const Reporter& show = output ? output : report;
  SetupOptions options;
  try {
    options = ParseSetupArguments(arguments);
  } catch (const SetupError& e) {
    report(e.what());
    report(SetupUsage());
    return kNotPrepared;
  }
  if (options.help) {
    show(SetupUsage());
    return kInstalled;
  }
  std::optional<UnattendedAnswers> answers;
  try {
    if (options.printResponses) {
      show(UnattendedResponses(options.destinationDir));
      return kInstalled;
    }
    if (options.unattended) {
      answers.emplace(UnattendedResponses(options.destinationDir));
      options.responseFile = answers->Path();
    }
    CheckPresentation(options, environment);
  } catch (const std::exception& e) {
    report(e.what());
    return kNotPrepared;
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

  std::error_code ec;
  fs::create_directories(prefix, ec);
  std::optional<kernel::PrefixLock> lock;
  try {
    lock.emplace(kernel::PrefixLock::Acquire(prefix, environment));
  } catch (const std::exception& e) {
    report(e.what());
    return kNotPrepared;
  }
  // From here on a Ctrl-C (which reaches the installer too), a termination or a hang-up does not end this
  // program: it is handed to the installer, which leaves as its Exit button does, and this program settles the
  // prefix before it returns.
  kernel::CatchStopSignals(ForwardStopSignal);

  RunFiles files;
  std::optional<GiveBackAtEnd> giveBack;
  try {
    const bool existed = kernel::IsPrefix(prefix);
    kernel::MachineOptions machineOptions;
    machineOptions.createIfMissing = true;
    machineOptions.newPrefixArch = options.arch.value_or(ChooseArchitecture(FindWineLoaders(environment)));
    std::optional<kernel::Machine> machine(kernel::Machine::Open(prefix, machineOptions));
    if (existed && options.arch && machine->Architecture() != *options.arch)
      throw SetupError("the prefix " + prefix.string() + " is " +
                       (machine->Architecture() == Arch::Win64 ? "win64" : "win32") + "; --arch cannot change that");
    if (!existed)
      report("made a new " + std::string(machine->Architecture() == Arch::Win64 ? "win64" : "win32") + " prefix in " +
             prefix.string());

    // A run before this one that was killed left its log: what it installed goes first, then what it had lent
    // its installer (the media's drive letter, SETUP.LST) is given back.
    if (const RunNote left = ReadRunNote(lock->Note()); !left.log.empty() || left.before) {
      const std::optional<kernel::Resolution> r =
          left.log.empty() ? std::nullopt : std::optional(machine->Resolve(left.log, kernel::Existence::Existing));
      if (r && r->ok() && r->exists) {
        report("an earlier installation on this prefix was interrupted; taking back what it installed (log " +
               left.log + ")");
        machine.reset();  // the removal changes the hives
        const RemovalOutcome removed = RunRemovalItself(removal, prefix, *lock, left.log, r->host, 1);
        if (removed.logLeft) {
          report("the interrupted installation could not be taken back completely (see above); its log " + left.log +
                 " is kept and melodora-setup stops here");
          return kNotPrepared;
        }
        report(removed.status == 0 ? "the interrupted installation was taken back"
                                   : "the interrupted installation was taken back, except what is listed above");
        machine.emplace(kernel::Machine::Open(prefix, machineOptions));
      }
      if (left.before) {
        GiveBack(*machine, *left.before, left.mappedDrive, report);
        report("gave back the media drive and SETUP.LST an interrupted run had left on the prefix");
      }
      lock->WriteNote("");
    }

    const Leftovers before = NoteBeforePreparing(*machine);
    try {
      files.prepared = PrepareInstallation(*machine, options.mediaDir, removal);
    } catch (const std::exception&) {
      GiveBack(*machine, before, MappedSince(*machine, before), report);
      throw;
    }
    // Declared after the lock, so the drive and SETUP.LST are given back while the prefix is still held.
    giveBack.emplace(prefix, before, files.prepared.mappedDrive, *lock, report);
    files.logHost = machine->HostPath(files.prepared.logFile);
    files.removalHost = machine->HostPath(files.prepared.removalExe);
    for (const char* variable : {"TMP", "TEMP"}) {
      const auto dir = machine->EnvironmentVariable(variable);
      if (!dir || dir->empty()) continue;
      const kernel::Resolution r = machine->Resolve(WithBackslash(*dir) + kSplitFileName, kernel::Existence::Any);
      if (r.ok()) files.splitFiles.push_back(r.host);
    }
    // Kept until the run is settled: a next run finds the log of one that was killed, and what to give back.
    files.leftoversNote = WriteRunNote({"", before, files.prepared.mappedDrive});
    lock->WriteNote(WriteRunNote({files.prepared.logFile, before, files.prepared.mappedDrive}));
    if (files.prepared.mappedDrive)
      report("the media directory is drive " + std::string(1, files.prepared.mappedDrive) + ":");
  } catch (const fs::filesystem_error& e) {
    report(kernel::DescribePrefixFailure(prefix, e));
    return kNotPrepared;
  } catch (const std::exception& e) {
    report(e.what());
    return kNotPrepared;
  }
  const PreparedInstall& prepared = files.prepared;

  if (const int signal = g_stopSignal; signal != 0) {
    report(std::string("stopped by ") + kernel::StopSignalName(signal) + " before the installer was started");
    SettleAfterRun(removal, prefix, *lock, files, 1);
    return kInstallerDidNotRun;
  }

  kernel::HostCommand command;
  command.program = installer;
  command.args = {prepared.mediaDir, prepared.logFile, prepared.removalExe};
  command.setEnv.emplace_back("WINEPREFIX", prefix.string());
  command.setEnv.push_back(lock->Variable());
  command.inheritDescriptors.push_back(lock->Descriptor());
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
    g_installerPid = process.Pid();
    code = process.Wait();
    g_installerPid = 0;
  } catch (const std::exception& e) {
    g_installerPid = 0;
    report("cannot start " + installer.string() + ": " + e.what());
    SettleAfterRun(removal, prefix, *lock, files, 1);
    return kInstallerDidNotRun;
  }
  if (code == 6) {
    lock->WriteNote(files.leftoversNote);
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

  const bool ownEnd = code == 3 || code == 4 || code == 5;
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
      what = "melodora-install ended " +
             (code > 128 ? std::string("by ") + SignalName(code - 128) : "with status " + std::to_string(code));
      break;
  }
  if (const int signal = g_stopSignal; signal != 0 && ownEnd)
    what += std::string(" (on ") + kernel::StopSignalName(signal) + ")";

  // Whatever the installer and its removal utility left undone is taken back here: the log is still there when
  // no removal ran or one was cut short.
  const bool logLeft = fs::exists(files.logHost, ec);
  if (ownEnd && removalStatus && *removalStatus < 128 && !logLeft) {
    what += *removalStatus == 0 ? "; its changes were taken back"
                                : "; the removal utility could not take back everything (see its messages above)";
    SettleAfterRun(removal, prefix, *lock, files, std::nullopt);
    report(what);
    return code;
  }
  if (!logLeft) {
    what += "; its log is gone, so there is nothing this program can take back";
    SettleAfterRun(removal, prefix, *lock, files, std::nullopt);
    report(what);
    return ownEnd ? code : kInstallerDidNotRun;
  }
  const int removalCode = code == 3 ? 3 : code == 4 ? 2 : 1;
  const std::optional<RemovalOutcome> removed = SettleAfterRun(removal, prefix, *lock, files, removalCode);
  if (!ownEnd && removed && removed->nothingLogged) {
    what += " before its log recorded any change; nothing was left to take back";
  } else if (removed && !removed->logLeft) {
    what += std::string("; ") + (removalStatus ? "its removal utility was cut short, " : "") +
            (removed->status == 0 ? "melodora-setup took back what it had installed"
                                  : "melodora-setup took back what it had installed, except what is listed above");
  } else {
    what +=
        "; what it installed could not all be taken back (see above); the next run of melodora-setup on this "
        "prefix tries again";
  }
  report(what);
  return ownEnd ? code : kInstallerDidNotRun;
}

}  // namespace tools::setup
