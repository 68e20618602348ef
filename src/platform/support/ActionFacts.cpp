/*
 * Turns a logged action's key and quoted data text into name and value pairs describing a file,
 * folder, registry key or registry value. Before parses the text and looks at the current state
 * through the Machine or its registry. It changes nothing and does not touch the stack of open
 * actions, so it has to run before the change is made. Opened pushes the action, and Committing or
 * Aborting pops the innermost one, so these calls must pair up in nesting order. The free
 * functions convert stamps and bytes to and from text, and EmptyAgain applies a recorded time to a
 * file.
 */
#include "platform/support/ActionFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/support/LogWriter.h"
#include "platform/support/ShellFolders.h"

namespace platform::support {

namespace {

bool IsFileKey(std::string_view key) {
  return text::EqualsNoCase(key, "SharedFile") || text::EqualsNoCase(key, "SystemFile") ||
         text::EqualsNoCase(key, "PrivateFile");
}

// Empty pieces are dropped, so leading, trailing and doubled backslashes add no level: "A\\B\"
// gives A and B, and an empty sub key gives an empty list.
std::vector<std::string> KeyLevels(std::string_view subKey) {
  std::vector<std::string> levels;
  std::size_t start = 0;
  while (start <= subKey.size()) {
    std::size_t end = subKey.find('\\', start);
    if (end == std::string_view::npos) end = subKey.size();
    if (end > start) levels.emplace_back(subKey.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

// The stamp of what a lookup found, from the status it saw when that is current.
std::optional<FileStamp> StampFound(const kernel::Resolution& r) {
  // Reusing the status saves a second stat, but its times may be stale, hence the flag. Either way
  // a directory yields nothing, because StampOf accepts regular files only.
  if (r.status && r.statusTimesCurrent) return StampOf(*r.status);
  return StampOf(r.host.string());
}

// A value's type and bytes, or nothing when it (or its key) is not there or cannot be read.
std::optional<std::pair<DWORD, std::vector<BYTE>>> ReadValue(registry::Registry& reg, const FullKeyName& key,
                                                             const std::string& name, LONG* result = nullptr) {
  registry::HKEY hKey = 0;
  LONG rc = reg.RegOpenKeyA(key.root, key.path.c_str(), &hKey);
  if (rc != ERROR_SUCCESS) {
    if (result != nullptr) *result = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and learns just the type and size; the second fetches the
  // bytes. A value of size 0 skips the second query and comes back as a type with an empty vector,
  // which is distinct from no value.
  rc = reg.RegQueryValueExA(hKey, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> bytes(size);
  if (rc == ERROR_SUCCESS && size > 0)
    rc = reg.RegQueryValueExA(hKey, name.c_str(), nullptr, &type, bytes.data(), &size);
  reg.RegCloseKey(hKey);
  if (result != nullptr) *result = rc;
  if (rc != ERROR_SUCCESS) return std::nullopt;
  // The second query may report fewer bytes than the first, so the vector is cut to what was
  // really delivered.
  bytes.resize(size);
  return std::make_pair(type, std::move(bytes));
}

bool KeyExists(registry::Registry& reg, registry::HKEY root, const std::string& path) {
  registry::HKEY key = 0;
  if (reg.RegOpenKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) return false;
  reg.RegCloseKey(key);
  return true;
}

}  // namespace

// For "a", "b" the inner text is a", "b, the separator is found at 1, and the second value starts
// 4 characters later, at 5. A lone value containing a quote is rejected, whereas quotes after the
// first separator stay in the second value. A pair of quotes with nothing between them gives one
// empty value.
std::optional<std::vector<std::string>> ParseActionData(std::string_view data) {
  if (data.size() < 2 || data.front() != '"' || data.back() != '"') return std::nullopt;
  const std::string_view inner = data.substr(1, data.size() - 2);
  const std::size_t sep = inner.find("\", \"");
  if (sep == std::string_view::npos) {
    if (inner.find('"') != std::string_view::npos) return std::nullopt;
    return std::vector<std::string>{std::string(inner)};
  }
  return std::vector<std::string>{std::string(inner.substr(0, sep)), std::string(inner.substr(sep + 4))};
}

std::optional<FullKeyName> ParseFullKeyName(std::string_view name) {
  static const struct {
    const char* longName;
    const char* shortName;
    registry::HKEY root;
  } kRoots[] = {
      {"HKEY_CLASSES_ROOT", "HKCR", registry::HKEY_CLASSES_ROOT},
      {"HKEY_CURRENT_USER", "HKCU", registry::HKEY_CURRENT_USER},
      {"HKEY_LOCAL_MACHINE", "HKLM", registry::HKEY_LOCAL_MACHINE},
      {"HKEY_USERS", "HKU", registry::HKEY_USERS},
  };
  const std::size_t slash = name.find('\\');
  // Without a backslash the position is npos, so substr takes the whole name and the path stays
  // empty, meaning the root itself.
  const std::string_view rootName = name.substr(0, slash);
  for (const auto& root : kRoots) {
    if (text::EqualsNoCase(rootName, root.longName) || text::EqualsNoCase(rootName, root.shortName)) {
      FullKeyName result;
      result.root = root.root;
      if (slash != std::string_view::npos) result.path = JoinKeyPath(name.substr(slash + 1), {});
      return result;
    }
  }
  return std::nullopt;
}

// "\SOFTWARE\" and "\X" give "SOFTWARE\X". Just the ends of each part are trimmed; doubled
// backslashes inside a part remain.
std::string JoinKeyPath(std::string_view first, std::string_view second) {
  std::string joined;
  for (std::string_view part : {first, second}) {
    while (!part.empty() && part.front() == '\\') part.remove_prefix(1);
    while (!part.empty() && part.back() == '\\') part.remove_suffix(1);
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  return joined;
}

std::optional<FileStamp> StampOf(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

std::optional<FileStamp> StampOf(const struct ::stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  char modified[48];
  // The nanoseconds are padded to nine digits, so 5 ns after second 12 reads "12.000000005".
  // EmptyAgain depends on this: it reads the digits after the point as a plain count of
  // nanoseconds, not as a decimal fraction.
  std::snprintf(modified, sizeof modified, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  return FileStamp{std::to_string(static_cast<long long>(st.st_size)), modified};
}

bool EmptyAgain(const std::string& hostPath, const std::string& modified) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is refused here, while StampOf uses stat and
  // describes the link's target.
  if (::lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size != 0 && ::truncate(hostPath.c_str(), 0) != 0) return false;
  char* end = nullptr;
  const long long seconds = std::strtoll(modified.c_str(), &end, 10);
  long nanoseconds = 0;
  if (end != nullptr && *end == '.') nanoseconds = std::strtol(end + 1, nullptr, 10);
  // The time is set after truncating, since truncation itself updates the modification time.
  // UTIME_OMIT leaves the access time as it is.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  return ::utimensat(AT_FDCWD, hostPath.c_str(), times, 0) == 0;
}

std::string HexBytes(const std::vector<BYTE>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (BYTE b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Accepts digits of either case, though HexBytes writes lower case. Odd length or any other
// character gives nothing, while empty text gives an empty vector, so callers must tell the two
// apart.
std::optional<std::vector<BYTE>> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return bytes;
}

LogFacts ActionFacts::Before(std::string_view key, std::string_view data) const {
  LogFacts facts;
  const auto values = ParseActionData(data);
  if (!values) return facts;
  auto fact = [&facts](std::string_view name, std::string value) { facts.emplace_back(name, std::move(value)); };

  if ((IsFileKey(key) || text::EqualsNoCase(key, "CreateDir")) && values->size() == 1) {
    const kernel::Resolution r = machine_.Resolve(values->front(), kernel::Existence::Existing);
    if (r.ok()) {
      fact(kFactExisted, "1");
      if (IsFileKey(key)) {
        // The time is recorded just for a file of size 0; one with contents gets the existed fact
        // alone.
        if (auto stamp = StampFound(r); stamp && stamp->size == "0") fact(kFactEmptyBefore, stamp->modified);
      }
    } else if (r.error == ERROR_FILE_NOT_FOUND || r.error == ERROR_PATH_NOT_FOUND) {
      fact(kFactExisted, "0");
    }
    // Otherwise (no such drive, a network path, a name Windows rejects) whether it existed cannot be told.
    return facts;
  }
  // A program group: whether its folder below Programs was there already (a name no folder can have, none).
  if ((text::EqualsNoCase(key, "ShellFolder") || text::EqualsNoCase(key, "ProgManGroup")) && values->size() == 1) {
    if (const auto folder = ShellFolders(machine_).GroupPath(values->front())) {
      const kernel::Resolution r = machine_.Resolve(*folder, kernel::Existence::Existing);
      if (r.ok()) {
        fact(kFactExisted, "1");
      } else if (r.error == ERROR_FILE_NOT_FOUND || r.error == ERROR_PATH_NOT_FOUND) {
        fact(kFactExisted, "0");
      }
    }
    return facts;
  }
  if (values->size() != 2) return facts;
  const auto keyName = ParseFullKeyName((*values)[0]);
  if (!keyName) return facts;
  registry::Registry& reg = machine_.Reg();

  if (text::EqualsNoCase(key, "RegKey")) {
    // With the key "HKLM\SOFTWARE" and the sub key "A\B\C", where only A exists, the facts are
    // levels 3 and existingLevels 1. The walk stops at the first missing level because nothing can
    // exist below it. Levels of the parent key itself are not counted.
    const std::vector<std::string> levels = KeyLevels((*values)[1]);
    std::size_t existing = 0;
    std::string path = keyName->path;
    for (const std::string& level : levels) {
      path = JoinKeyPath(path, level);
      if (!KeyExists(reg, keyName->root, path)) break;
      ++existing;
    }
    fact(kFactLevels, std::to_string(levels.size()));
    fact(kFactExistingLevels, std::to_string(existing));
  } else if (text::EqualsNoCase(key, "RegValue")) {
    LONG rc = ERROR_SUCCESS;
    const auto value = ReadValue(reg, *keyName, (*values)[1], &rc);
    // A result other than success or not found records neither existed nor data, leaving the state
    // open.
    if (rc == ERROR_FILE_NOT_FOUND) {
      fact(kFactExisted, "0");
    } else if (value) {
      fact(kFactExisted, "1");
      fact(kFactType, std::to_string(value->first));
      fact(kFactData, HexBytes(value->second));
    }
  }
  return facts;
}

void ActionFacts::Opened(std::string_view key, std::string_view data) {
  // Every action is kept, even of a kind that has no facts after the change, because Committing
  // and Aborting pop one entry per action.
  open_.push_back(Open{std::string(key), std::string(data)});
}

LogFacts ActionFacts::Committing() {
  LogFacts facts;
  if (open_.empty()) return facts;
  // The entry is moved out and popped before any check, so each early return below still leaves
  // the stack in step with the writer.
  const Open action = std::move(open_.back());
  open_.pop_back();
  const auto values = ParseActionData(action.data);
  if (text::EqualsNoCase(action.key, "RegValue") && values && values->size() == 2) {
    const auto keyName = ParseFullKeyName((*values)[0]);
    if (!keyName) return facts;
    // Read back from the registry rather than taken from the data text, which names just the key
    // and the value. If the value is not there, no fact is given.
    if (const auto value = ReadValue(machine_.Reg(), *keyName, (*values)[1])) {
      facts.emplace_back(kFactNewType, std::to_string(value->first));
      facts.emplace_back(kFactNewData, HexBytes(value->second));
    }
    return facts;
  }
  if (!IsFileKey(action.key)) return facts;
  if (!values || values->size() != 1) return facts;
  const kernel::Resolution r = machine_.Resolve(values->front(), kernel::Existence::Existing);
  if (!r.ok()) return facts;
  if (auto stamp = StampFound(r)) {
    facts.emplace_back(kFactSize, std::move(stamp->size));
    facts.emplace_back(kFactModified, std::move(stamp->modified));
  }
  return facts;
}

void ActionFacts::Aborting() {
  // Does nothing when no action is open, for instance after Forget has cleared the stack.
  if (!open_.empty()) open_.pop_back();
}

}  // namespace platform::support
