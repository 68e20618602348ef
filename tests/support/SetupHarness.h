// A complete installer context for tests: a fresh prefix in a temporary directory, the machine over it, the file
// services, a headless toolkit whose forms and message boxes the test answers through `driver`, the support
// library, and a ready common::Setup. Each harness is independent; a test may make several.
// Use it wherever a test scripts its forms and boxes in the order they come. The driver's tests use
// drivertest::Rig (tests/driver/DriverRig.h), built on this one: boxes answered by rules on their text, modal forms
// by a callback, and a text viewer that records how it was started.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Setup.h"
#include "driver/Forms.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/headless/HeadlessBackend.h"
#include "platform/toolkit/headless/ScriptedDriver.h"
#include "support/FakeDiskFigures.h"
#include "support/TempDir.h"

namespace testsupport {

// Drives a test does not set have 1 GB free in 4096-byte units.
inline std::shared_ptr<FakeDiskFigures> HarnessDiskFigures() {
  return std::make_shared<FakeDiskFigures>(platform::kernel::DiskFigure{1ull << 30, 1ull << 31, 4096});
}

struct HarnessOptions {
  platform::registry::Arch arch = platform::registry::Arch::Win32;
  // The installer's own environment as the machine sees it (TMP and TEMP come from the prefix unless set here).
  std::map<std::string, std::string> environment;
  // A booted prefix copied as the machine's prefix, and the Wine the machine runs programs with (none by default).
  std::optional<std::filesystem::path> templatePrefix;
  std::filesystem::path wineProgram;
  // The text viewer behind notepad: a program that records its arguments (RecordedArguments), at `viewer`;
  // otherwise none.
  bool recordingTextViewer = false;
};

class SetupHarness {
 public:
  explicit SetupHarness(HarnessOptions options = {});
  ~SetupHarness();
  SetupHarness(const SetupHarness&) = delete;
  SetupHarness& operator=(const SetupHarness&) = delete;

  TempDir root;
  std::filesystem::path prefixDir;
  std::filesystem::path viewer;
  std::shared_ptr<FakeDiskFigures> disks;
  std::map<std::string, std::string> environment;
  platform::kernel::Machine machine;
  platform::runtime::Files files;
  platform::toolkit::headless::HeadlessBackend backend;
  platform::toolkit::Toolkit toolkit;
  platform::toolkit::headless::ScriptedDriver driver;
  platform::support::SupportLibrary support;
  common::Setup setup;
  driver::InstallerForms forms;

  // The host path of a Windows path, whether it exists or not.
  std::filesystem::path Host(std::string_view windowsPath) const;
  // Writes a file (bytes as given) at a Windows path, making its directories.
  void WriteFile(std::string_view windowsPath, std::string_view contents) const;
  std::string ReadFile(std::string_view windowsPath) const;
  bool Exists(std::string_view windowsPath) const;
  // Makes a directory on the host and maps it to a drive letter of the given type.
  std::filesystem::path MapDrive(char letter, platform::UINT type = platform::kernel::DRIVE_FIXED);

  // The message boxes shown so far (title, text, style), from the driver.
  const std::vector<platform::toolkit::MessageBoxRequest>& Boxes() const { return driver.Boxes(); }
};

}  // namespace testsupport
