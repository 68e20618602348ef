// Small helpers shared by the tests of the common services.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/Quit.h"
#include "platform/registry/Registry.h"
#include "platform/toolkit/MessageBox.h"
#include "support/ExitCode.h"
#include "support/RegistryValues.h"
#include "support/SetupHarness.h"

namespace commontest {

// A harness with the directories and captions the main sequence would have set by the time files are parsed.
inline void PrepareSetup(testsupport::SetupHarness& h) {
  h.setup.strWinDir = "C:\\windows\\";
  h.setup.strWinSysDir = "C:\\windows\\system32\\";
  h.setup.strSetupListPath = "C:\\windows\\SETUP.LST";
  h.setup.strDestinationDir = "C:\\Program Files\\Melodora32\\";
  h.setup.strAppName = "Melodora32";
  h.setup.strSetupCaption = "Melodora32 Setup";
  h.setup.strMessageCaption = "Setup Message";
}

// Every box from now on gets Cancel when it has that button, else OK (enough for the closing boxes of a quit).
inline void AnswerBoxesPlainly(testsupport::SetupHarness& h, int count = 8) {
  for (int i = 0; i < count; ++i) {
    h.driver.OnBox([](const platform::toolkit::MessageBoxRequest& box) -> std::optional<int> {
      for (int answer : platform::toolkit::MessageBoxButtons(box.style)) {
        if (answer == platform::toolkit::IDCANCEL) return answer;
      }
      return platform::toolkit::IDOK;
    });
  }
}

using testsupport::ExitCodeOf;

// Which Windows the machine reports, by Wine's version name ("win95", "nt351", "nt40", ...).
inline void SetWindowsVersion(testsupport::SetupHarness& h, std::string_view wineName) {
  testsupport::SetWineVersion(h.machine.Reg(), wineName);
}

// A string value below HKEY_LOCAL_MACHINE, or nothing.
inline std::optional<std::string> MachineString(testsupport::SetupHarness& h, const char* key, const char* name) {
  auto& reg = h.machine.Reg();
  platform::registry::HKEY hKey = 0;
  if (reg.RegOpenKeyA(platform::registry::HKEY_LOCAL_MACHINE, key, &hKey) != 0) return std::nullopt;
  platform::DWORD type = 0;
  platform::DWORD size = 0;
  std::optional<std::string> result;
  if (reg.RegQueryValueExA(hKey, name, nullptr, &type, nullptr, &size) == 0 && type == 1) {
    std::string buffer(size, '\0');
    if (reg.RegQueryValueExA(hKey, name, nullptr, &type, reinterpret_cast<platform::BYTE*>(buffer.data()), &size) ==
        0) {
      result = buffer.substr(0, buffer.find('\0'));
    }
  }
  reg.RegCloseKey(hKey);
  return result;
}

inline void SetMachineString(testsupport::SetupHarness& h, const char* key, const char* name, std::string_view text) {
  testsupport::SetString(h.machine.Reg(), platform::registry::HKEY_LOCAL_MACHINE, key, name, std::string(text));
}

inline void DeleteMachineValue(testsupport::SetupHarness& h, const char* key, const char* name) {
  auto& reg = h.machine.Reg();
  platform::registry::HKEY hKey = 0;
  if (reg.RegOpenKeyA(platform::registry::HKEY_LOCAL_MACHINE, key, &hKey) != 0) return;
  reg.RegDeleteValueA(hKey, name);
  reg.RegCloseKey(hKey);
}

}  // namespace commontest
