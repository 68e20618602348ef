/*
 * Splits Windows command lines, tells the kind of an image from its leading bytes, and starts and
 * tracks host processes. HostProcess::Start checks the program and working directory, builds the
 * argument and environment arrays and spawns the child, whose pid the returned object then owns.
 * Wait and Running share one cached exit code, since a child can be reaped only once; Detach hands
 * the reaping to a thread. Destruction and move assignment both go through Release, so a child
 * still running is detached, not forgotten. WaitForPid stands apart: it watches a process by id
 * and reaps nothing.
 */
#include "platform/kernel/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/base/RuntimeError.h"

extern char** environ;

namespace platform::kernel {

// ---- Command lines ----

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  auto isBlank = [&](std::size_t k) { return line[k] == ' ' || line[k] == '\t'; };
  while (i < line.size() && isBlank(i)) ++i;
  // An empty or all-blank line gives no arguments at all, not even an empty program name.
  if (i == line.size()) return args;

  // The program: quotes group, backslashes are plain characters.
  {
    std::string arg;
    bool quoted = false;
    for (; i < line.size() && (quoted || !isBlank(i)); ++i) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        arg += line[i];
    }
    args.push_back(std::move(arg));
  }

  for (;;) {
    while (i < line.size() && isBlank(i)) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(i))) {
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        // Three backslashes and a quote give one backslash and a literal quote, which is consumed
        // here. Four give two backslashes, and the quote is left for the next pass, where it
        // toggles grouping.
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
          // an even count leaves the quote to the grouping rule below
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes, "a""b" gives a"b as one argument. Outside quotes the same pair just opens
        // and closes a group, adding nothing.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes: a literal quote, still quoted
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Pushed even when empty, so "" on the line yields an empty argument. An unclosed quote takes
    // everything up to the end of the line.
    args.push_back(std::move(arg));
  }
  return args;
}

// ---- Images ----

ImageKind ClassifyImage(const std::filesystem::path& file) {
  // Non-blocking so that a FIFO cannot hold us; only regular files are images.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ImageKind::Other;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // Asked of the open descriptor, not the path, so the type and size belong to the very file that
  // is read below.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ImageKind::Other;

  // Fills the whole buffer or returns false; end of file counts as failure, so a short file never
  // passes for a full read.
  auto readAt = [&](off_t offset, unsigned char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, buf + got, n - got, offset + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  };

  std::array<unsigned char, 64> head{};
  // Two bytes are enough to know a script, so they are read alone first; a longer read would fail
  // on a very short file.
  if (!readAt(0, head.data(), 2)) return ImageKind::Other;
  if (head[0] == '#' && head[1] == '!') return ImageKind::Script;
  if (readAt(0, head.data(), 4) && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
    return ImageKind::Elf;
  if (head[0] != 'M' || head[1] != 'Z') return ImageKind::Other;
  if (!readAt(0, head.data(), head.size())) return ImageKind::Other;
  const std::uint32_t lfanew = static_cast<std::uint32_t>(head[0x3C]) | static_cast<std::uint32_t>(head[0x3D]) << 8 |
                               static_cast<std::uint32_t>(head[0x3E]) << 16 |
                               static_cast<std::uint32_t>(head[0x3F]) << 24;
  // The signature must lie after the 64-byte DOS header and wholly inside the file: an offset of
  // 128 needs at least 132 bytes. The sum is done in 64 bits because an offset near the 32-bit
  // limit would wrap round and pass.
  if (lfanew < head.size() || static_cast<std::uint64_t>(lfanew) + 4 > static_cast<std::uint64_t>(st.st_size))
    return ImageKind::Other;
  std::array<unsigned char, 4> sig{};
  if (!readAt(static_cast<off_t>(lfanew), sig.data(), sig.size())) return ImageKind::Other;
  return sig == std::array<unsigned char, 4>{'P', 'E', 0, 0} ? ImageKind::PortableExecutable : ImageKind::Other;
}

// ---- Processes ----

namespace {

// Follows the shell's convention: a child killed by signal 9 gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Blocks until the child ends; -1 when it is not ours to wait for (already reaped elsewhere).
int WaitChild(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return ExitCodeOf(status);
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Copies our environment except the names being set, then appends the new values, so an inherited
// entry cannot shadow its replacement.
std::vector<std::string> BuildEnvironment(const std::vector<std::pair<std::string, std::string>>& setEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : setEnv) replaced = replaced || name == key;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : setEnv) env.push_back(key + "=" + value);
  return env;
}

// The pointers lead into the strings themselves, so the vector passed in must outlive the result
// and stay unchanged while it is in use. The closing null is the end mark posix_spawn expects.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  ptrs.reserve(texts.size() + 1);
  for (std::string& t : texts) ptrs.push_back(t.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

}  // namespace

HostProcess HostProcess::Start(const HostCommand& command) {
  // Absolute, since the child changes into its working directory before the program is looked up.
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::absolute(command.program, ec);
  struct stat st {};
  if (ec || command.program.empty() || ::stat(program.c_str(), &st) != 0) {
    // errno is looked at only when stat was the check that failed; the two tests before it cover
    // the cases where stat was not called.
    if (ec || command.program.empty() || errno == ENOENT || errno == ENOTDIR) throw RuntimeError(errFileNotFound);
    throw RuntimeError(errInvalidProcedureCall);
  }
  if (!S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0) throw RuntimeError(errInvalidProcedureCall);
  if (command.workDir && !std::filesystem::is_directory(*command.workDir, ec))
    throw RuntimeError(errInvalidProcedureCall);

  std::vector<std::string> argv{program.native()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env = BuildEnvironment(command.setEnv);
  std::vector<char*> argvPtrs = PointersOf(argv);
  std::vector<char*> envPtrs = PointersOf(env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (command.workDir) posix_spawn_file_actions_addchdir_np(&actions, command.workDir->c_str());
  // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
  for (int fd : command.inheritDescriptors) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  // The child starts with no blocked signals and default handlers, whatever ours are.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argvPtrs.data(), envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error instead of setting errno. ENOENT is still possible after the
  // checks above, for instance when a script's interpreter does not exist.
  if (rc == ENOENT) throw RuntimeError(errFileNotFound);
  if (rc != 0) throw RuntimeError(errInvalidProcedureCall);
  return HostProcess(pid);
}

HostProcess::HostProcess(HostProcess&& other) noexcept
    : pid_(other.pid_), detached_(other.detached_), exitCode_(other.exitCode_) {
  // With no pid left, the moved-from object's destructor does nothing, and the child has a single
  // owner.
  other.pid_ = -1;
  other.exitCode_.reset();
}

HostProcess& HostProcess::operator=(HostProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be dealt with before its pid is overwritten, or nobody would reap
    // it.
    Release();
    pid_ = other.pid_;
    detached_ = other.detached_;
    exitCode_ = other.exitCode_;
    other.pid_ = -1;
    other.exitCode_.reset();
  }
  return *this;
}

HostProcess::~HostProcess() { Release(); }

void HostProcess::Release() noexcept {
  // Running does the reaping when the child has already ended; only one that is still alive needs
  // the thread.
  if (pid_ > 0 && !detached_ && !exitCode_ && Running()) Detach();
}

int HostProcess::Wait() {
  if (pid_ <= 0 || detached_) return -1;
  if (!exitCode_) exitCode_ = WaitChild(pid_);
  return *exitCode_;
}

bool HostProcess::Running() {
  if (exitCode_ || pid_ <= 0 || detached_) return false;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return true;
  // An error from waitpid is stored as -1, so a later Wait returns that at once instead of asking
  // again.
  exitCode_ = r == pid_ ? ExitCodeOf(status) : -1;
  return false;
}

void HostProcess::Detach() {
  if (pid_ <= 0 || detached_) return;
  detached_ = true;
  if (exitCode_) return;  // already reaped
  // The thread gets a copy of the pid because this object may be gone long before the child ends.
  const pid_t pid = pid_;
  try {
    std::thread([pid] { WaitChild(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays unreaped until we exit, which is all we can do.
  }
}

namespace {

// A process that has ended but is not reaped yet is a zombie: it has ended for whoever waits for it.
bool IsZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return false;
  // The state letter comes two places after the parenthesis closing the program name. The name may
  // itself hold parentheses, hence the search from the end: in "42 (my) app) Z 1" the last one is
  // at 11 and the Z at 13.
  const std::size_t close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

}  // namespace

void HostProcess::WaitForPid(pid_t pid) {
  if (pid <= 0) return;  // 0 and negative ids name process groups, not a process
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    // A process descriptor becomes readable when its process ends, whether or not it is our child,
    // so poll can wait without a timeout.
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return;
  }
  // No such process means there is nothing to wait for. Any other error falls through to the
  // polling loop, where EPERM from kill still proves that the process exists.
  if (errno == ESRCH) return;
#endif
  // No process descriptors: look every tenth of a second.
  while ((::kill(pid, 0) == 0 || errno == EPERM) && !IsZombie(pid)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace platform::kernel
