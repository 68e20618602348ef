// What the machine's tests share: a registry value set in one call, and the fixture of the lookup tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kernel/Machine.h"
#include "platform/kernel/TestMachine.h"
#include "support/Files.h"

namespace testing_support {

inline void SetString(platform::registry::Registry& reg, platform::registry::HKEY root, const char* path,
                      const char* name, const std::string& value, platform::DWORD type = platform::registry::REG_SZ) {
  using namespace platform;
  using namespace platform::registry;
  HKEY key = 0;
  ASSERT_EQ(reg.RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
  ASSERT_EQ(reg.RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  reg.RegCloseKey(key);
}

// Every lookup test runs on a machine that watches directories and on one that does not (as on a host out of
// watches), whose caches take their other, slower way of staying current. The suite is instantiated once, with
// the resolution tests.
class Paths : public ::testing::TestWithParam<bool> {
 protected:
  bool Watched() const { return GetParam(); }
  void SetUp() override {
    testsupport::WriteFile(t.C() / "Program Files" / "Melodora" / "Data" / "notes.txt", "n");
    testsupport::WriteFile(t.C() / "Program Files" / "Melodora" / "notes long name.text", "l");
    testsupport::WriteFile(t.C() / "MixedCase" / "File.TXT", "f");
    testsupport::WriteFile(t.root / "secret.txt", "outside every drive");
    fs::create_directories(t.root / "media" / "disk1");
    t.M().MapDrive('D', t.root / "media");
  }
  TestMachine t{platform::registry::Arch::Win32, "machine", GetParam()};
};

}  // namespace testing_support
