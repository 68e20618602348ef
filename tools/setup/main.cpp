// melodora-setup: the first stage (usage in FirstStage.h, or melodora-setup --help).
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "setup/FirstStage.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto environment = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  auto report = [](const std::string& line) { std::cerr << "melodora-setup: " << line << '\n'; };
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  try {
    return tools::setup::SetupProgram(arguments, environment, self.parent_path(), report);
  } catch (const std::exception& e) {
    report(e.what());
    return tools::setup::kNotPrepared;
  }
}
