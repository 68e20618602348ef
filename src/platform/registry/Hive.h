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
#include <type_traits>
#include <vector>

#include "platform/base/WinTypes.h"
#include "platform/registry/Registry.h"

namespace platform::registry::detail {

// Wine orders and matches names by their lower-case UTF-16 code units. Folds ASCII, Latin-1, Latin Extended-A,
// basic Greek and Cyrillic; other characters compare as they are.
char16_t FoldUnit(char16_t c);
std::u16string Fold(std::u16string_view name);
// Compares a name, folded on the way, with a folded name: below, equal or above zero.
int CompareFolded(std::u16string_view name, std::u16string_view folded);

struct Value {
  std::u16string name;
  std::u16string folded;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key;

// The names of a hive's keys, kept side by side in large chunks (a name is mostly a few dozen bytes, which alone
// would cost a heap block and a string's own size each). Names stay until the hive goes, also those of deleted keys.
class NameArena {
 public:
  NameArena() = default;
  NameArena(const NameArena&) = delete;
  NameArena& operator=(const NameArena&) = delete;

  std::u16string_view Keep(std::u16string_view name);

 private:
  static constexpr std::size_t kChunkUnits = 16384;
  std::vector<std::unique_ptr<char16_t[]>> chunks_;
  std::size_t used_ = kChunkUnits;  // in the last chunk
};

// A key's sub keys in Wine's order: a vector in sixteen bytes, since most keys have none.
class SubkeyList {
 public:
  using iterator = std::unique_ptr<Key>*;
  using const_iterator = const std::unique_ptr<Key>*;

  SubkeyList() = default;
  SubkeyList(const SubkeyList&) = delete;
  SubkeyList& operator=(const SubkeyList&) = delete;
  ~SubkeyList();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return items_.get(); }
  iterator end() { return items_.get() + size_; }
  const_iterator begin() const { return items_.get(); }
  const_iterator end() const { return items_.get() + size_; }
  const std::unique_ptr<Key>& operator[](std::size_t i) const { return items_[i]; }
  const std::unique_ptr<Key>& back() const { return items_[size_ - 1]; }
  void insert(const_iterator at, std::unique_ptr<Key> key);
  void erase(const_iterator at);

 private:
  std::unique_ptr<std::unique_ptr<Key>[]> items_;
  std::uint32_t size_ = 0, capacity_ = 0;
};

// The values or the option lines of a key. A key read from a file keeps only its block of text until someone asks
// for these: then they are read from the block, once, and are the key's own from there on. A large hive is so held
// in little more than its text.
template <typename T>
class KeyList {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  explicit KeyList(Key* owner) : owner_(owner) {}
  KeyList(const KeyList&) = delete;
  KeyList& operator=(const KeyList&) = delete;
  KeyList& operator=(std::vector<T> items) {
    Get() = std::move(items);
    return *this;
  }

  // Read only: a key that has neither a block nor own lists reads as empty without making lists.
  const std::vector<T>& Peek() const;
  // For changing.
  std::vector<T>& Get();

  std::size_t size() const { return Peek().size(); }
  bool empty() const { return Peek().empty(); }
  const T& operator[](std::size_t i) const { return Peek()[i]; }
  T& operator[](std::size_t i) { return Get()[i]; }
  const_iterator begin() const { return Peek().begin(); }
  const_iterator end() const { return Peek().end(); }
  iterator begin() { return Get().begin(); }
  iterator end() { return Get().end(); }
  friend bool operator==(const KeyList& a, const std::vector<T>& b) { return a.Peek() == b; }

 private:
  Key* owner_;
};

struct KeyBody {
  std::vector<Value> values;         // in Wine's order (by folded name)
  std::vector<std::string> options;  // the key's "#..." lines except #time, verbatim, in file order
};

struct Key {
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  std::u16string_view name;  // as the hive first spelt it, kept in the hive's names
  Key* parent = nullptr;
  SubkeyList subkeys;  // in Wine's order (by folded name)
  KeyList<Value> values{this};
  KeyList<std::string> options{this};

 private:
  const char* blockData_ = nullptr;
  std::uint32_t blockSize_ = 0;

 public:
  bool link = false;                      // has a "#link" line: SymbolicLinkValue names the real key
  std::uint64_t modified = 0;             // FILETIME of the last change
  mutable std::unique_ptr<KeyBody> body;  // values and options once read from the block or changed

  // The key's text in the hive's buffer while unchanged, else empty.
  std::string_view Block() const { return {blockData_, blockSize_}; }
  // A block too large to point at is read into the key's own lists instead.
  void SetBlock(std::string_view block);
  // Reads values and options from the block unless that was done; afterwards the block may be dropped.
  void Materialize() const;
  // Before a change: the key's text no longer stands for it.
  void DropBlock() {
    Materialize();
    SetBlock({});
  }

  // The sub key whose folded name this is.
  Key* FindSubkey(std::u16string_view foldedName) const;
  Value* FindValue(std::u16string_view foldedName);
  // Inserts in sorted place, its name kept in names; the caller has checked that no sub key of that name exists.
  Key* AddSubkey(std::u16string_view name, NameArena& names);
  void SetValue(Value v);
  bool RemoveValue(std::u16string_view foldedName);
  void RemoveSubkey(const Key* child);
};

template <typename T>
const std::vector<T>& KeyList<T>::Peek() const {
  static const std::vector<T> kNone;
  if (!owner_->body) {
    if (owner_->Block().empty()) return kNone;
    owner_->Materialize();
  }
  if constexpr (std::is_same_v<T, Value>) {
    return owner_->body->values;
  } else {
    return owner_->body->options;
  }
}

template <typename T>
std::vector<T>& KeyList<T>::Get() {
  owner_->Materialize();
  if constexpr (std::is_same_v<T, Value>) {
    return owner_->body->values;
  } else {
    return owner_->body->options;
  }
}

struct Hive {
  std::filesystem::path file;
  std::string header;       // the lines before the first key, up to the last non-blank one
  std::u16string rootPath;  // the key all paths are relative to, e.g. REGISTRY\Machine
  Arch arch = Arch::Win32;
  std::unique_ptr<NameArena> names = std::make_unique<NameArena>();  // of every key below root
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
