// qlremove: the application-removal utility (usage in Removal.h, or qlremove --help).
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/base/Environment.h"
#include "platform/toolkit/headless/ProgressLine.h"
#include "remove/Removal.h"
#include "remove/Remover.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const platform::EnvironmentLookup environment = platform::HostEnvironment();
  // How far the removal has come, on a line of standard error; the program's own lines go through it too, so
  // they never land in the middle of that line.
  platform::toolkit::headless::StatusLine line(std::cerr, platform::toolkit::headless::StatusLineForStandardError());
  tools::remove::ConsoleRemovalProgress progress(line, "qlremove");
  auto report = [&progress](const std::string& text) { progress.Say(text); };
  // The usage is several lines, written as they are (the status line keeps each of its own lines to one).
  try {
    if (tools::remove::ParseRemovalArguments(arguments).help) {
      std::cout << tools::remove::RemovalUsage();
      return tools::remove::kRemoved;
    }
  } catch (const tools::remove::UsageError& e) {
    report(e.what());
    std::cerr << tools::remove::RemovalUsage();
    return tools::remove::kUsage;
  }
  try {
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return tools::remove::RemovalProgram(arguments, environment, report, self, &progress);
  } catch (const std::exception& e) {
    report(e.what());
    return tools::remove::kRefused;
  }
}
