// How tests open a machine: as user "tester", with no Wine unless a test sets one, and with an environment of the
// test's own instead of the host's.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Environment.h"
#include "platform/kernel/Machine.h"

namespace testsupport {

// A lookup in a map the test owns; the map must outlive the lookup, and changes to it are seen.
inline platform::EnvironmentLookup EnvironmentOf(const std::map<std::string, std::string>& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
}

// An environment with nothing in it.
inline platform::EnvironmentLookup NoEnvironment() {
  return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

inline platform::kernel::MachineOptions TestMachineOptions() {
  platform::kernel::MachineOptions options;
  options.userName = "tester";
  options.wineProgram = std::filesystem::path();
  options.environment = NoEnvironment();
  return options;
}

}  // namespace testsupport
