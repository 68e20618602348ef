// What the benchmarks share: a program run without a shell, timed, with its CPU time and peak memory.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Timed {
  double seconds = 0;
  long maxRssKb = 0;
  double userSeconds = 0, systemSeconds = 0;  // the program's own CPU time
  int status = -1;
};

// Starts a program with an argument vector (no shell) and this process's environment with `extraEnv` ("NAME=value")
// laid over it, waits for it, and takes its time and peak memory.
inline Timed RunTimed(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& e : extraEnv) {
    const std::string name = e.substr(0, e.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; }),
              env.end());
    env.push_back(e);
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);

  Timed t;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("lost " + argv[0]);
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.maxRssKb = usage.ru_maxrss;
  t.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  t.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return t;
}

}  // namespace bench
