// A setup object ready to install files: captions set, logging to a file in the Windows directory, and helpers
// that write version-carrying files and read the log back as the removal utility would.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/LogActions.h"
#include "common/Setup.h"
#include "platform/registry/Registry.h"
#include "platform/support/LogWriter.h"
#include "support/PeBuilder.h"
#include "support/RegistryValues.h"
#include "support/SetupHarness.h"

namespace install_test {

inline constexpr const char* kLog = "C:\\windows\\MLSETUP.LOG";
inline constexpr const char* kSetupCaption = "Melodora32 Setup";
inline constexpr const char* kMessageCaption = "Setup Message";

struct InstallRig {
  InstallRig() {
    h.setup.strSetupCaption = kSetupCaption;
    h.setup.strMessageCaption = kMessageCaption;
    common::StartLogging(h.setup, kLog);
  }

  platform::support::LogContents Log() const { return platform::support::LogReader::ReadFile(h.Host(kLog).string()); }
  std::vector<platform::support::LogAction> Actions() const { return Log().actions; }

  // The machine reports Windows 95 from now on, as winecfg sets it.
  void UseWindows95() { testsupport::SetWineVersion(h.machine.Reg(), "win95"); }

  // A PE image with a version resource (major, minor, third, fourth) in the given language; the marker, a
  // string of the resource, tells copies of equal versions apart.
  void WritePe(std::string_view windowsPath, std::array<std::uint16_t, 4> version, std::uint16_t language = 0x0409,
               const std::string& marker = {}) const {
    testsupport::PeImageDesign peImage;
    if (!marker.empty()) peImage.strings = {{"Comments", marker}};
    peImage.fileVersion = version;
    peImage.fileType = 2;
    peImage.translations = {{language, 1252}};
    const std::filesystem::path host = h.Host(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    testsupport::WritePeImage(host, peImage);
  }

  testsupport::SetupHarness h;
};

}  // namespace install_test
