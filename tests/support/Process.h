// Starting a program of a test: an argument vector (never a shell), the environment of this process with entries
// set or removed, an optional working directory, each standard stream inherited, discarded, sent to a file or
// (standard output only) captured, and an optional time bound after which its whole process group is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

// Where a standard stream of the program goes (Capture: into RunResult::output; standard output only).
enum class Sink { Inherit, Null, File, Capture };

struct RunOptions {
  // Entries set (replacing one of the same name) and names removed from this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;
  // Instead of this process's environment altogether (NAME=value items); `env` and `unset` still apply.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::filesystem::path> workingDirectory;
  bool nullInput = false;
  Sink out = Sink::Inherit;
  std::filesystem::path outFile;
  Sink err = Sink::Inherit;
  std::filesystem::path errFile;
  // A group of its own, as a shell starts a job; implied by a time bound, so that the kill takes the whole group.
  bool ownGroup = false;
  std::optional<std::chrono::milliseconds> bound;
};

struct RunResult {
  int exitCode = -1;   // the exit status or 128 + the signal; -1: did not start or outlasted the bound
  std::string output;  // standard output, when captured
  bool timedOut = false;
};

// The exit status, or 128 + the signal that ended the process.
inline int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The environment a program gets under the options.
inline std::vector<std::string> EnvironmentFor(const RunOptions& options) {
  std::vector<std::string> base;
  if (options.environment) {
    base = *options.environment;
  } else {
    for (char** e = environ; *e != nullptr; ++e) base.emplace_back(*e);
  }
  std::vector<std::string> out;
  for (const std::string& entry : base) {
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& [k, v] : options.env) dropped = dropped || k == name;
    for (const auto& k : options.unset) dropped = dropped || k == name;
    if (!dropped) out.push_back(entry);
  }
  for (const auto& [k, v] : options.env) out.push_back(k + "=" + v);
  return out;
}

// Starts argv[0] (a path); its process id, or -1. With Sink::Capture, *captureFd gets the read end of its
// standard output (close-on-exec here, closed by the caller).
inline pid_t Spawn(const std::vector<std::string>& argv, const RunOptions& options, int* captureFd = nullptr) {
  if (argv.empty()) return -1;
  std::vector<std::string> env = EnvironmentFor(options);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (options.out == Sink::Capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
  if (options.nullInput) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const auto route = [&](int fd, Sink sink, const std::filesystem::path& file) {
    switch (sink) {
      case Sink::Inherit:
        break;
      case Sink::Null:
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        break;
      case Sink::File:
        posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Sink::Capture:
        if (fd == 1) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        break;
    }
  };
  route(1, options.out, options.outFile);
  route(2, options.err, options.errFile);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The program starts with no blocked signals and default handlers, whatever a test has done to its own.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownGroup || options.bound) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (rc != 0) {
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    return -1;
  }
  if (captureFd != nullptr) {
    *captureFd = pipeFds[0];
  } else if (pipeFds[0] >= 0) {
    ::close(pipeFds[0]);
  }
  return pid;
}

// Runs the program to its end (or its bound) and reports how it ended.
inline RunResult Execute(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  RunResult result;
  int captureFd = -1;
  const pid_t pid = Spawn(argv, options, &captureFd);
  if (pid < 0) return result;
  const auto deadline = options.bound ? std::optional(std::chrono::steady_clock::now() + *options.bound) : std::nullopt;
  const auto millisLeft = [&]() -> long {
    if (!deadline) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
  };
  if (captureFd >= 0) {
    char buffer[4096];
    for (;;) {
      const long left = millisLeft();
      if (left == 0) {
        result.timedOut = true;
        break;
      }
      pollfd p{captureFd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      const ssize_t n = ::read(captureFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(captureFd);
  }
  int status = 0;
  if (!deadline) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = StatusCode(status);
    return result;
  }
  // Output closed: the program is ending; give it the rest of the time, then kill its group.
  while (!result.timedOut) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.exitCode = StatusCode(status);
      return result;
    }
    if (r < 0 && errno != EINTR) return result;
    if (millisLeft() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.timedOut = true;
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return result;
}

}  // namespace testsupport
