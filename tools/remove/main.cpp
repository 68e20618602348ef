// qlremove: the application-removal utility (usage in Removal.h, or qlremove --help).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remove/Removal.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto environment = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  auto report = [](const std::string& line) { std::cerr << "qlremove: " << line << '\n'; };
  try {
    return tools::remove::RemovalProgram(arguments, environment, report);
  } catch (const std::exception& e) {
    report(e.what());
    return tools::remove::kRefused;
  }
}
