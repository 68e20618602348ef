// Everything a prefix holds, for comparing it before an installation and after its removal: every file (size and
// a hash of its contents), directory and link below the prefix directory, and every key (with its option lines)
// and value (type and data) of the three hives, read from the hive files. Timestamps are left out.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace guarantee {

// "F <path relative to the prefix>" for files, directories and links; "K <root>\<key path>" for keys;
// "V <root>\<key path> [<value name>]" for values. Roots are HKLM, HKCU and HKU\.Default.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const std::filesystem::path& prefixDir);

// The entries added, removed or changed ("+ ", "- ", "~ " and the entry), leaving out those `allowed` accepts.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after,
                                     const std::function<bool(const std::string& entry, char change)>& allowed);

}  // namespace guarantee
