// Registry keys and values as texts for people: "HKLM\Software\X" key paths, and values shown and typed the way
// Windows' reg tool shows and takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace tools::regtext {

struct KeyPath {
  platform::registry::HKEY root = 0;
  std::string path;  // below the root, without leading or trailing backslashes
};

// "HKLM\Software\X", "HKEY_LOCAL_MACHINE\Software\X", HKCU, HKCR, HKU (any case; "/" counts as "\").
std::optional<KeyPath> ParseKeyPath(std::string_view text);
std::string RootName(platform::registry::HKEY root);
std::string FullName(const KeyPath& key);

// "REG_SZ" and friends, or nothing.
std::optional<platform::DWORD> ParseType(std::string_view name);
std::string TypeName(platform::DWORD type);

// The value's data as reg shows it: texts as they are, REG_DWORD as 0x..., REG_MULTI_SZ items joined by "\0",
// binary as hex digits.
std::string FormatData(platform::DWORD type, const std::vector<platform::BYTE>& data);

// Data typed by a user for a type: REG_DWORD as decimal or 0x hex; REG_BINARY as hex digits (commas and blanks
// allowed between bytes); REG_MULTI_SZ items separated by "\0". Nothing when the text is not valid for the type.
std::optional<std::vector<platform::BYTE>> ParseData(platform::DWORD type, std::string_view text);

}  // namespace tools::regtext
