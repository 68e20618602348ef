// Registry access for the whole installer: yes/no operations over the Windows registry functions. The ones that
// change the registry record each change in the installation log, so that removal can undo it, and tell the user
// when a change failed. To write readable log entries every key opened or created here is remembered under its
// full name ("HKEY_LOCAL_MACHINE\SOFTWARE\..."), looked up again from its handle when a value is written.
//
// Declared here for every subsystem that writes the registry; defined in integration/RegistryOps.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace common {

struct Setup;

using HKEY = platform::registry::HKEY;

// Opens or creates strKeyPath (+ "\" + strSubKey) below hKey. Only a non-empty sub key is logged (RegKey); an empty
// one opens a well-known key that removal must leave alone. A failure is reported (message 462) before returning
// false; an empty key path is refused silently.
bool fRegCreateKey(Setup& setup, HKEY hKey, std::string_view strKeyPath, std::string_view strSubKey, HKEY& hNewKey);
// Silent: the callers test the result.
bool fRegOpenKey(Setup& setup, HKEY hKey, std::string_view strSubKey, HKEY& hNewKey);
bool fRegCloseKey(Setup& setup, HKEY hKey);
bool fRegDeleteKey(Setup& setup, HKEY hKey, std::string_view strSubKey);

// A REG_SZ value (any other type is no string here) up to its first NUL character.
bool fRegQueryStringValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::string& strData);
// A REG_DWORD value.
bool fRegQueryNumberValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::int32_t& lngData);

// Write a REG_SZ / REG_DWORD value, logged as RegValue unless fLog is false; a failure is reported (462).
// The empty value name is the key's default value. Handle 0 is refused silently by the string form only.
bool fRegSetStringValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::string_view strData,
                        bool fLog = true);
bool fRegSetNumberValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::int32_t lngData, bool fLog = true);

// The name of the sub key at a 0-based index; returns RegEnumKeyA's result (259 past the last one).
std::int32_t RegEnumSubKeyName(Setup& setup, HKEY hKey, std::int32_t lngIndex, std::string& strSubKey);

// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS" for the predefined handles, else empty.
std::string GetRootKeyName(HKEY hKey);
// The root's name, else the name remembered for the handle, else empty.
std::string GetKeyName(Setup& setup, HKEY hKey);
// Index of the handle's entry in setup.registry.OpenKeyNames, or -1.
std::int16_t FindOpenKeyName(Setup& setup, HKEY hKey);
// Stores the name for the handle: a handle Windows hands out again for another key gets the new name.
void RememberKeyName(Setup& setup, HKEY hKey, std::string_view strName);

}  // namespace common
