// melodora-setup: the first stage (usage in FirstStage.h, or melodora-setup --help).
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/Environment.h"
#include "setup/FirstStage.h"

// Hands the command line, the host's environment and the program's own directory to SetupProgram
// and returns its status; an exception becomes one line on stderr and kNotPrepared.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const platform::EnvironmentLookup environment = platform::HostEnvironment();
  auto report = [](const std::string& line) { std::cerr << "melodora-setup: " << line << '\n'; };
  std::error_code ec;
  // With the error code given, a failed lookup leaves self empty instead of throwing outside the
  // try.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  try {
    auto output = [](const std::string& text) { std::cout << text << std::flush; };
    return tools::setup::SetupProgram(arguments, environment, self.parent_path(), report, output);
  } catch (const std::exception& e) {
    report(e.what());
    return tools::setup::kNotPrepared;
  }
}
