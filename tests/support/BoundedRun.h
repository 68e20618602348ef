// Running a peer program with an argument vector (never through a shell), bounded in time, its output captured.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/Process.h"

namespace testsupport {

// Runs args[0] (a path) with the environment of this process changed by `set` (an empty value removes the
// variable), its complaints to nowhere; kills its process group after `seconds`.
inline RunResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& set = {},
                     int seconds = 60) {
  RunOptions options;
  for (const auto& [name, value] : set) {
    if (value.empty()) {
      options.unset.push_back(name);
    } else {
      options.env.emplace_back(name, value);
    }
  }
  options.out = Sink::Capture;
  options.err = Sink::Null;
  options.bound = std::chrono::seconds(seconds);
  return Execute(args, options);
}

}  // namespace testsupport
