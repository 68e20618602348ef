// The registry operations every subsystem uses, declared in common/; the changes they make are logged.
#include "common/RegistryOps.h"

#include <optional>
#include <vector>

#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/Setup.h"
#include "platform/kernel/Machine.h"
#include "platform/toolkit/MessageBox.h"

namespace common {

namespace {

using platform::BYTE;
using platform::DWORD;
using platform::ERROR_SUCCESS;
using platform::LONG;

constexpr int kMsgRegistryError = 462;
// A sub key name is read into a buffer of 300 characters. Characters are counted in the ANSI code page; our texts
// are UTF-8, where one of them takes up to three bytes.
constexpr DWORD kEnumBufferChars = 300;
// Three bytes for each of the 300 characters make 900 bytes, so a name built only from the longest
// of those characters still fits.
constexpr DWORD kEnumBufferBytes = kEnumBufferChars * 3;

platform::registry::Registry& Reg(Setup& setup) { return setup.machine.Reg(); }

// Called when creating a key or writing a value fails; a failed open, query, close or delete shows
// nothing and is told to the caller by the return value alone.
void ReportRegistryError(Setup& setup) {
  common::ShowErrorMessage(setup, common::LoadMessageText(kMsgRegistryError),
                           platform::toolkit::MB_ICONEXCLAMATION | platform::toolkit::MB_OK, setup.strSetupCaption);
}

// The entry of a handle in the table of remembered names (which is never dimensioned before the first entry).
std::optional<std::size_t> FindEntry(const Setup& setup, HKEY hKey) {
  if (!setup.registry.fOpenKeyNamesDimensioned) return std::nullopt;
  for (std::size_t i = 0; i < setup.registry.OpenKeyNames.size(); ++i) {
    if (setup.registry.OpenKeyNames[i].hKey == hKey) return i;
  }
  return std::nullopt;
}
constexpr std::size_t kMaxIndex = 32767;  // what a 16-bit index can name

// The registry's texts end at their first NUL; a buffer without one is taken whole.
std::string UpToNul(const char* data, std::size_t size) {
  // The size bounds the scan, so data without a NUL is not read past its end: the five bytes "ab",
  // NUL, "cd" give "ab".
  std::size_t n = 0;
  while (n < size && data[n] != '\0') ++n;
  return std::string(data, n);
}

// Writes one value inside its RegValue action; reports and aborts on failure.
bool SetValue(Setup& setup, HKEY hKey, std::string_view strValueName, DWORD dwType, const BYTE* data, DWORD cbData,
              bool fLog) {
  // The action is opened before the write, so both outcomes below have to close it, by a commit or
  // by an abort; an early return in between would leave it open. With fLog false none of the three
  // log calls is made.
  if (fLog) common::NewLogAction(setup, "RegValue", common::Q2(GetKeyName(setup, hKey), strValueName));
  const std::string name(strValueName);
  const LONG lResult = Reg(setup).RegSetValueExA(hKey, name.c_str(), 0, dwType, data, cbData);
  if (lResult == ERROR_SUCCESS) {
    if (fLog) common::CommitLogAction(setup);
    return true;
  }
  ReportRegistryError(setup);
  if (fLog) common::AbortLogAction(setup);
  return false;
}

}  // namespace

// Creates strKeyPath and strSubKey joined by a backslash, in one call. Under HKEY_LOCAL_MACHINE,
// "Software" and "\Demo" create "Software\Demo", are logged as "HKEY_LOCAL_MACHINE\Software" and
// "Demo", and the new handle is remembered as "HKEY_LOCAL_MACHINE\Software\Demo". An empty
// strKeyPath returns false with no message and no log entry.
bool fRegCreateKey(Setup& setup, HKEY hKey, std::string_view strKeyPath, std::string_view strSubKey, HKEY& hNewKey) {
  if (strKeyPath.empty()) return false;
  // One leading backslash is dropped, because the join below adds its own and the path would
  // otherwise hold two in a row.
  if (!strSubKey.empty() && strSubKey.front() == '\\') strSubKey.remove_prefix(1);

  std::string strPath(strKeyPath);
  if (!strSubKey.empty()) {
    strPath += '\\';
    strPath += strSubKey;
  }
  const std::string strParentName = GetKeyName(setup, hKey);

  // Without a sub key there is no action, so the commit and the abort further down depend on the
  // same flag.
  const bool fLogged = !strSubKey.empty();
  if (fLogged) {
    common::NewLogAction(setup, "RegKey", common::Q2(strParentName + "\\" + std::string(strKeyPath), strSubKey));
  }

  HKEY hResult = 0;
  const LONG lResult = Reg(setup).RegCreateKeyA(hKey, strPath.c_str(), &hResult);
  if (lResult == ERROR_SUCCESS) {
    // The caller's handle is written on success only; after a failure it keeps the value it had.
    hNewKey = hResult;
    if (fLogged) common::CommitLogAction(setup);
    RememberKeyName(setup, hResult, strParentName + "\\" + strPath);
    return true;
  }
  ReportRegistryError(setup);
  if (fLogged) common::AbortLogAction(setup);
  return false;
}

// Opening changes nothing in the registry, so it is neither logged nor reported. The full name is
// still remembered, because a value or key written later through this handle is logged under it.
bool fRegOpenKey(Setup& setup, HKEY hKey, std::string_view strSubKey, HKEY& hNewKey) {
  const std::string strParentName = GetKeyName(setup, hKey);
  const std::string strSub(strSubKey);
  HKEY hResult = 0;
  if (Reg(setup).RegOpenKeyA(hKey, strSub.c_str(), &hResult) != ERROR_SUCCESS) return false;
  hNewKey = hResult;
  RememberKeyName(setup, hResult, strParentName + "\\" + strSub);
  return true;
}

// The remembered name stays in the table after the close. If the system hands out the same handle
// value again, RememberKeyName overwrites that entry.
bool fRegCloseKey(Setup& setup, HKEY hKey) { return Reg(setup).RegCloseKey(hKey) == ERROR_SUCCESS; }

bool fRegDeleteKey(Setup& setup, HKEY hKey, std::string_view strSubKey) {
  const std::string strSub(strSubKey);
  return Reg(setup).RegDeleteKeyA(hKey, strSub.c_str()) == ERROR_SUCCESS;
}

bool fRegQueryStringValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::string& strData) {
  const std::string name(strValueName);
  DWORD dwType = 0;
  DWORD cbData = 0;
  // The first call passes no buffer and only asks for the type and the size in bytes. A value of
  // another type, REG_EXPAND_SZ included, is refused here before any data is read.
  if (Reg(setup).RegQueryValueExA(hKey, name.c_str(), nullptr, &dwType, nullptr, &cbData) != ERROR_SUCCESS ||
      dwType != platform::registry::REG_SZ) {
    return false;
  }
  std::vector<char> buffer(cbData + 1);  // never empty, so the data pointer is real even for no bytes
  if (Reg(setup).RegQueryValueExA(hKey, name.c_str(), nullptr, &dwType, reinterpret_cast<BYTE*>(buffer.data()),
                                  &cbData) != ERROR_SUCCESS) {
    return false;
  }
  // The stored size normally counts the terminating zero, which must not become part of the text.
  // strData is left alone on every failing path.
  strData = UpToNul(buffer.data(), cbData);
  return true;
}

bool fRegQueryNumberValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::int32_t& lngData) {
  const std::string name(strValueName);
  DWORD dwType = 0;
  BYTE data[4] = {};
  // The size going in is the room available, so a value longer than four bytes makes the query
  // fail instead of overrunning the array.
  DWORD cbData = sizeof data;
  if (Reg(setup).RegQueryValueExA(hKey, name.c_str(), nullptr, &dwType, data, &cbData) != ERROR_SUCCESS ||
      dwType != platform::registry::REG_DWORD) {
    return false;
  }
  // The bytes are stored lowest first: 01 02 00 00 gives 1 + 2 * 256 = 513. Combining them
  // unsigned keeps the shift by 24 clear of the sign bit; FF FF FF FF becomes -1 in the cast
  // below.
  const std::uint32_t u = std::uint32_t{data[0]} | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16) |
                          (std::uint32_t{data[3]} << 24);
  lngData = static_cast<std::int32_t>(u);
  return true;
}

bool fRegSetStringValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::string_view strData, bool fLog) {
  // A zero handle is turned away before SetValue, so it causes neither a message nor a log entry.
  if (hKey == 0) return false;
  const std::string data(strData);  // with its terminating zero byte
  // The byte count includes the terminating zero, as REG_SZ data should: "abc" is written as 4
  // bytes.
  return SetValue(setup, hKey, strValueName, platform::registry::REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                  static_cast<DWORD>(data.size() + 1), fLog);
}

// Splits the number into the byte order that fRegQueryNumberValue puts together again: 513 is
// written as 01 02 00 00.
bool fRegSetNumberValue(Setup& setup, HKEY hKey, std::string_view strValueName, std::int32_t lngData, bool fLog) {
  const auto u = static_cast<std::uint32_t>(lngData);
  const BYTE data[4] = {static_cast<BYTE>(u), static_cast<BYTE>(u >> 8), static_cast<BYTE>(u >> 16),
                        static_cast<BYTE>(u >> 24)};
  return SetValue(setup, hKey, strValueName, platform::registry::REG_DWORD, data, sizeof data, fLog);
}

// Returns the registry's own result code, not a truth value: 0 means that a name was read. A
// caller counts lngIndex up from 0 until the result is something else.
std::int32_t RegEnumSubKeyName(Setup& setup, HKEY hKey, std::int32_t lngIndex, std::string& strSubKey) {
  std::vector<char> buffer(kEnumBufferBytes, '\0');
  const LONG lResult = Reg(setup).RegEnumKeyA(hKey, static_cast<DWORD>(lngIndex), buffer.data(), kEnumBufferBytes);
  strSubKey = UpToNul(buffer.data(), buffer.size());
  return lResult;
}

std::string GetRootKeyName(HKEY hKey) {
  switch (hKey) {
    case platform::registry::HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case platform::registry::HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case platform::registry::HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case platform::registry::HKEY_USERS:
      return "HKEY_USERS";
    default:
      return {};
  }
}

// Root keys are recognised by value and need no entry in the table. A handle that is neither a
// root nor remembered gives an empty name, and names built on it then begin with a backslash.
std::string GetKeyName(Setup& setup, HKEY hKey) {
  std::string strName = GetRootKeyName(hKey);
  if (!strName.empty()) return strName;
  if (const auto i = FindEntry(setup, hKey)) return setup.registry.OpenKeyNames[*i].strName;
  return {};
}

// Gives -1 for an unknown handle and also for an entry past 32767, which the 16-bit result could
// not hold.
std::int16_t FindOpenKeyName(Setup& setup, HKEY hKey) {
  const auto i = FindEntry(setup, hKey);
  return i && *i <= kMaxIndex ? static_cast<std::int16_t>(*i) : std::int16_t{-1};
}

// Overwrites the entry of a handle that is already known and appends one otherwise, so a reused
// handle value never finds its former name.
void RememberKeyName(Setup& setup, HKEY hKey, std::string_view strName) {
  std::size_t i = 0;
  if (const auto found = FindEntry(setup, hKey)) {
    i = *found;
  } else {
    setup.registry.OpenKeyNames.emplace_back();
    // FindEntry looks at nothing until this flag is set, so it has to be set together with the
    // first entry.
    setup.registry.fOpenKeyNamesDimensioned = true;
    i = setup.registry.OpenKeyNames.size() - 1;
  }
  setup.registry.OpenKeyNames[i].hKey = hKey;
  setup.registry.OpenKeyNames[i].strName = std::string(strName);
}

}  // namespace common
