// Stand-in programs for tests: shell scripts placed where the installer expects a program, and programs that
// record how they were started so that a test can see the command line it was given.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Files.h"

namespace testsupport {

// A shell script with the body given, executable.
inline void WriteScript(const std::filesystem::path& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A program that writes its arguments, one a line, to <itself>.args (whole, by a rename).
inline void WriteRecordingProgram(const std::filesystem::path& path) {
  WriteScript(path, "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
}

// The arguments a recording program was started with; waits for the program, which runs on its own, to write
// them (nothing when it was never started: the wait then ends after a generous grace period).
inline std::optional<std::vector<std::string>> RecordedArguments(
    const std::filesystem::path& program, std::chrono::seconds grace = std::chrono::seconds(20)) {
  const std::filesystem::path file = program.string() + ".args";
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> args;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

}  // namespace testsupport
