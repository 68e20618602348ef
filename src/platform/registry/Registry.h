// The Windows registry of a Wine prefix: the hive files system.reg (HKEY_LOCAL_MACHINE), user.reg
// (HKEY_CURRENT_USER) and userdef.reg (HKEY_USERS\.Default), loaded once, kept in memory and saved whole and
// atomically. HKEY_CLASSES_ROOT is HKLM\Software\Classes. In a win64 prefix the functions below see the 32-bit
// view (HKLM\Software redirected to HKLM\Software\Wow6432Node except the shared keys), as a 32-bit program does.
// As in Wine, that includes Classes: the 32-bit view of HKCR is Software\Classes\Wow6432Node, where AppId,
// Protocols and TypeLib are links back to the shared keys; App Paths is shared, Uninstall and SharedDLLs are not.
// Registry links ("#link" keys) are followed wherever a path passes through them.
//
// Texts are UTF-8. Value data of the text types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is passed as UTF-8 bytes
// with their terminating NUL(s); byte counts are counts of those bytes. REG_DWORD is 4 bytes little-endian.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

namespace platform::registry {

using HKEY = std::uint32_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Result codes the registry functions return beyond the common ones.
inline constexpr LONG ERROR_BAD_PATHNAME = 161;  // a sub key path that starts with a backslash
inline constexpr LONG ERROR_NOACCESS = 998;      // no data buffer for a non-zero data size

enum class Arch { Win32, Win64 };

// Which registry a program sees in a win64 prefix: the 32-bit view (the default: what the installed 32-bit software
// sees) or the native 64-bit one (for host tools). In a win32 prefix both are the same.
enum class View { Wow32, Native };

// A hive file Wine would not have written, or one that could not be read again and so will not be written over: the
// file and the 1-based line where reading stopped.
class HiveError : public std::runtime_error {
 public:
  HiveError(std::filesystem::path file, int line, const std::string& what);
  const std::filesystem::path& File() const noexcept { return file_; }
  int Line() const noexcept { return line_; }

 private:
  std::filesystem::path file_;
  int line_;
};

// One value as the inspection functions list it.
struct ValueInfo {
  std::string name;  // empty for the default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // as RegQueryValueExA would return it
};

class Registry {
 public:
  // Loads the hives of the prefix directory; a missing hive file is an empty hive. Throws HiveError.
  static Registry Load(const std::filesystem::path& prefixDir);
  // The same registry, each hive read when a path first reaches it (a hive's HiveError comes from that call), so
  // that a question about one key costs the reading of one hive.
  static Registry Open(const std::filesystem::path& prefixDir);
  // Empty hives for a new prefix (nothing is written until Save).
  static Registry Create(const std::filesystem::path& prefixDir, Arch arch);

  Registry(Registry&&) noexcept;
  Registry& operator=(Registry&&) noexcept;
  ~Registry();

  Arch Architecture() const;
  const std::filesystem::path& PrefixDir() const;
  // The view of every later call; open handles keep the key they were opened on.
  void SetView(View view);
  View CurrentView() const;
  // True when some hive has changes that Save would write.
  bool HasUnsavedChanges() const;
  // Counts the changes made to the keys (a reload counts as one): equal counts mean nothing changed between.
  std::uint64_t Revision() const;

  // Writes every hive changed since loading or the last save: a new file beside the old one, flushed, then renamed
  // over it. Keys and lines not changed are written as they were read. Throws std::system_error on failure, leaving
  // the old file in place.
  void Save();
  // Reads the hive files again, dropping unsaved changes; open handles stay valid where their keys still exist.
  void Reload();

  // The Win32 registry functions, with their result codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA
  // with *cbData set to the size needed, ERROR_NO_MORE_ITEMS, ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED for a key
  // with sub keys). A null or empty sub key opens the same key again as a new handle. Handles are small values
  // reused after close, as Windows reuses them.
  LONG RegCreateKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult);
  LONG RegOpenKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult);
  LONG RegCloseKey(HKEY hKey);
  LONG RegDeleteKeyA(HKEY hKey, const char* lpSubKey);
  LONG RegDeleteValueA(HKEY hKey, const char* lpValueName);
  // lpData may be null to ask for the size; lpType and lpcbData may be null.
  LONG RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                        DWORD* lpcbData);
  LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                      DWORD cbData);
  // The wide form: the name is UTF-16 and the data is stored as given (text types as UTF-16LE bytes with their
  // NULs), byte for byte.
  LONG RegSetValueExW(HKEY hKey, const char16_t* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                      DWORD cbData);
  // cchName counts the buffer including its NUL.
  LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName);

  // Inspection for the host tools and tests (the same view as the Win32 functions).
  std::optional<std::vector<std::string>> SubKeys(HKEY root, std::string_view path) const;
  std::optional<std::vector<ValueInfo>> Values(HKEY root, std::string_view path) const;

 private:
  struct Impl;
  explicit Registry(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Switches a registry to a view for as long as it lives, and back to the view it had.
class ScopedView {
 public:
  ScopedView(Registry& reg, View view) : reg_(reg), old_(reg.CurrentView()) { reg_.SetView(view); }
  ~ScopedView() { reg_.SetView(old_); }
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;

 private:
  Registry& reg_;
  View old_;
};

}  // namespace platform::registry
