// Usage counts of shared files. Windows counts how many installed applications use a shared file under the key
// SharedDLLs of HKEY_LOCAL_MACHINE (kSharedDllsKey): one value per file, named by its long full path.
// Installing a shared file, or finding it already current, adds one; the write is logged, so that removal can
// take it back.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/registry/Registry.h"

namespace common {
struct Setup;
}

namespace install {

// The key below HKEY_LOCAL_MACHINE that holds the counts.
inline constexpr const char* kSharedDllsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Counts the file when its line marks it shared; does nothing otherwise.
void CountSharedFile(common::Setup& setup, std::string_view strPath, bool fShared, bool fExisted);

// Adds one to the file's count (written as REG_DWORD, logged as RegValue). A file without a count starts from 1
// when it existed before this installation touched it (it has a user already), else from 0. Run-time errors
// (the file does not exist, so it has no long name; a count that overflows) reach the caller.
void IncrementSharedCount(common::Setup& setup, std::string_view strPath, bool fExisted);

// Reads a count: REG_DWORD, REG_BINARY of exactly 4 bytes, or a REG_SZ text whose leading numeric value counts.
// The first query has room for 4 bytes only, so a text of four characters or more does not read.
bool fReadSharedCount(common::Setup& setup, platform::registry::HKEY hKey, std::string_view strValueName,
                      std::int32_t& lngCount);

}  // namespace install
