// What the machine's own suites share: the fixture of the lookup tests, and the names every one of those suites
// uses.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "support/Files.h"
#include "support/RegistryValues.h"
#include "support/TestMachine.h"

namespace testsupport {

// Every lookup test runs on a machine that watches directories and on one that does not (as on a host out of
// watches), whose caches take their other, slower way of staying current. The suite is instantiated once, with
// the resolution tests.
class Paths : public ::testing::TestWithParam<bool> {
 protected:
  bool Watched() const { return GetParam(); }
  void SetUp() override {
    WriteFile(t.C() / "Program Files" / "Melodora" / "Data" / "notes.txt", "n");
    WriteFile(t.C() / "Program Files" / "Melodora" / "notes long name.text", "l");
    WriteFile(t.C() / "MixedCase" / "File.TXT", "f");
    WriteFile(t.root / "secret.txt", "outside every drive");
    std::filesystem::create_directories(t.root / "media" / "disk1");
    t.M().MapDrive('D', t.root / "media");
  }
  TestMachine t{platform::registry::Arch::Win32, "machine", GetParam()};
};

}  // namespace testsupport

// The machine's suites are written in its own namespace, with these names at hand.
namespace platform::kernel::machine_tests {

using namespace platform::registry;
using testsupport::Paths;
using testsupport::ReadFile;
using testsupport::SetString;
using testsupport::TestMachine;
using testsupport::WriteFile;
namespace fs = std::filesystem;

}  // namespace platform::kernel::machine_tests
