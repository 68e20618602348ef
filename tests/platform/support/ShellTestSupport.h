// Shared by the shell suites: peers run with an argument vector (never a shell), bounded in time, their output
// captured; and whether a missing peer skips (outside CI) or fails (CI=true).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace shell_test {

namespace fs = std::filesystem;

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Skips the test outside CI, fails it under CI.
#define SHELL_REQUIRE_PEER(available, why)        \
  do {                                            \
    if (!(available)) {                           \
      if (::shell_test::UnderCi()) FAIL() << why; \
      GTEST_SKIP() << why;                        \
    }                                             \
  } while (0)

inline fs::path FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= rest.size()) {
    std::size_t sep = rest.find(':', from);
    if (sep == std::string::npos) sep = rest.size();
    fs::path candidate = fs::path(rest.substr(from, sep - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = sep + 1;
  }
  return {};
}

struct RunResult {
  int exitCode = -1;   // -1: did not start, was killed or timed out
  std::string output;  // stdout
  bool timedOut = false;
};

// Runs args[0] (a path) with the environment of this process changed by `set` (an empty value removes the
// variable); kills it after `seconds`.
inline RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& set = {},
                     int seconds = 60) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    const std::string name = s.substr(0, s.find('='));
    if (set.count(name) == 0) env.push_back(s);
  }
  for (const auto& [name, value] : set) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  RunResult result;
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, killed whole on time-out
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  if (result.timedOut) ::kill(-pid, SIGKILL);
  int status = 0;
  // Output closed: the program is ending; give it the rest of the time, then kill it.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(20000);
  }
  if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// lnkinfo's "Name\t\t: value" lines as a map (the first of each name).
inline std::map<std::string, std::string> LnkinfoFields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(from, end - from);
    from = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.empty() || line[0] != '\t') continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of('\t'));
    name.erase(name.find_last_not_of(" \t") + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    fields.emplace(name, value);
  }
  return fields;
}

// The Exec line split as a launcher splits it (Desktop Entry: string escapes first, then double-quoted
// arguments with \" \` \$ \\ inside and a bare backslash escaping the next character outside; %% is %).
inline std::vector<std::string> ExecArguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      unescaped += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        arg += unescaped[++i];
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        arg += unescaped[++i];
      } else {
        arg += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
    } else {
      inArg = true;
      if (c == '"') {
        quoted = true;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        arg += unescaped[++i];
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        arg += unescaped[++i];
      } else {
        arg += c;
      }
    }
  }
  if (inArg) args.push_back(arg);
  return args;
}

inline std::map<std::string, std::string> DesktopFields(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    if (const std::size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace shell_test
