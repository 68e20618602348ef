// Registry values set in one call, as a test prepares a machine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace testsupport {

// A string value (of the type given), making its key; fails the test when the registry refuses.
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

// Which Windows the machine reports, by Wine's version name ("win95", "nt351", "nt40", ...), as winecfg sets it.
inline void SetWineVersion(platform::registry::Registry& reg, std::string_view wineName) {
  SetString(reg, platform::registry::HKEY_CURRENT_USER, "Software\\Wine", "Version", std::string(wineName));
}

}  // namespace testsupport
