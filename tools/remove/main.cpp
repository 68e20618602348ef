// qlremove: the application-removal utility (usage in Removal.h, or qlremove --help).
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/Environment.h"
#include "remove/Removal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const platform::EnvironmentLookup environment = platform::HostEnvironment();
  auto report = [](const std::string& line) { std::cerr << "qlremove: " << line << '\n'; };
  try {
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return tools::remove::RemovalProgram(arguments, environment, report, self);
  } catch (const std::exception& e) {
    report(e.what());
    return tools::remove::kRefused;
  }
}
