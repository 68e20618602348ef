// One hive file in Wine's text format, in memory: the key tree, each key's values, and for every key that has not
// changed since it was read the exact text it had in the file, so that saving writes untouched keys byte for byte.
//
// Names and text data are kept as UTF-16 code units, as Wine keeps them: that is what its escapes count and what
// its sort order compares. Value data is kept as Wine stores it (text types as UTF-16LE bytes with their NULs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"
#include "platform/registry/Registry.h"

namespace platform::registry::detail {

// Wine orders and matches names by their lower-case UTF-16 code units. Folds ASCII, Latin-1, Latin Extended-A,
// basic Greek and Cyrillic; other characters compare as they are.
char16_t FoldUnit(char16_t c);
std::u16string Fold(std::u16string_view name);

struct Value {
  std::u16string name;
  std::u16string folded;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string name;
  std::u16string folded;
  Key* parent = nullptr;
  std::vector<std::unique_ptr<Key>> subkeys;  // in Wine's order (by folded name)
  std::vector<Value> values;                  // in Wine's order (by folded name)
  std::vector<std::string> options;           // the key's "#..." lines except #time, verbatim, in file order
  bool link = false;                          // has a "#link" line: SymbolicLinkValue names the real key
  std::uint64_t modified = 0;                 // FILETIME of the last change
  std::string_view block;                     // the key's text in the hive's buffer while unchanged, else empty

  Key* FindSubkey(std::u16string_view foldedName) const;
  Value* FindValue(std::u16string_view foldedName);
  // Inserts in sorted place; the caller has checked that no sub key of that name exists.
  Key* AddSubkey(std::u16string name);
  void SetValue(Value v);
  bool RemoveValue(std::u16string_view foldedName);
  void RemoveSubkey(const Key* child);
};

struct Hive {
  std::filesystem::path file;
  std::string header;       // the lines before the first key, up to the last non-blank one
  std::u16string rootPath;  // the key all paths are relative to, e.g. REGISTRY\Machine
  Arch arch = Arch::Win32;
  std::unique_ptr<Key> root = std::make_unique<Key>();
  // The text that unchanged keys' blocks point into; held by pointer so that moving the hive keeps it in place.
  std::shared_ptr<const std::string> buffer = std::make_shared<const std::string>();
  bool changed = false;  // changed since read or last written
};

// The FILETIME of now (100 ns units since 1601).
std::uint64_t FileTimeNow();

// Reads a hive's text. Throws HiveError naming the file and the line where reading stopped.
Hive ParseHive(std::string text, const std::filesystem::path& file);
// An empty hive with Wine's header.
Hive NewHive(const std::filesystem::path& file, std::u16string rootPath, Arch arch);
// The hive's text as Wine writes it. With reuseBlocks, unchanged keys are copied from their original text; without,
// every key is rendered afresh (from its own timestamps). When adopt is set, the text becomes the hive's buffer
// instead of the result, and every written key's block points into it.
std::string RenderHive(Hive& hive, bool reuseBlocks, bool adopt);

// Texts as they appear in hive files.
std::string EscapeName(std::u16string_view s, bool keyName);
void RenderValue(std::string& out, const Value& v);

// Writes content to target through a temporary file in the same directory, flushed and renamed over target; the
// directory is flushed too. Throws std::system_error, leaving target as it was.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content);

}  // namespace platform::registry::detail
