// The case-insensitive lookup of names in host directories, with an index of each directory's names kept between
// lookups, so that a name missing from a large directory (a file about to be made) costs a stat, not a read of the
// whole directory. Private to the machine.
//
// What a lookup sees, and so the rule by which an index stays true:
// - a name that exists exactly as written is always found (a stat before anything else);
// - a name made by this machine (every name Resolve hands out for a missing last component) is found in any case
//   at once;
// - a name that the index lists is checked with an lstat before it is answered, so deleted and renamed entries are
//   never found;
// - where the host can watch directories (inotify), an index is watched from before it is read: every name made in
//   the directory afterwards, by any program, is added as reported, so a name the index lacks is missing. An index
//   is forgotten when its directory is removed or moved, when reports were lost, and when a stat of the path shows
//   another directory there;
// - without a watch, an index is never trusted across a change of the directory's identity (device, inode and,
//   where the file system records it, birth time), and a name missing from it means "not found" outright only while
//   the directory's st_mtim is what it was when it was read and it had been quiet for a second before; otherwise a
//   miss reads the directory again, at once when it had fewer than kSmallDirectory (256) entries, else when the
//   index is at least kRereadInterval (a second) old. So in a large directory, a name that another program made,
//   asked for in another case than it has, may stay unseen until a second after the machine last read it;
// - starting a program forgets every index.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/DirectoryStat.h"
#include "platform/kernel/StatusCache.h"
#include "platform/kernel/Watches.h"

namespace platform::kernel {

// The names of one directory, kept compactly (a directory may hold many thousands): the names one after the other
// in one buffer, found by the hash of their folded form in an open-addressed table.
class FoldedNames {
 public:
  // Adds a name unless it is there already.
  void Add(std::string_view name);
  // Every name whose folded form is folded's, in the order they were added.
  std::vector<std::string> Matching(const std::string& folded) const;
  template <typename F>
  void ForEach(F&& f) const {
    for (std::size_t at = 0; at < names_.size(); at += std::strlen(names_.c_str() + at) + 1) f(NameAt(at));
  }
  std::size_t Count() const { return count_; }

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t at = kFree;
  };

  static std::uint32_t Hash(std::string_view folded) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : folded) h = (h ^ c) * 16777619u;
    return h;
  }
  static std::size_t Capacity(std::size_t names) {
    std::size_t n = 16;
    while (names * 10 > n * 7) n *= 2;
    return n;
  }
  std::size_t Probe(std::uint32_t hash) const { return slots_.empty() ? 0 : hash & (slots_.size() - 1); }
  std::size_t Next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  std::string_view NameAt(std::size_t at) const { return std::string_view(names_.c_str() + at); }
  void Grow() { Rebuild(Capacity(count_ + 1)); }
  void Rebuild(std::size_t size);

  std::string names_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

class EntryIndex {
 public:
  EntryIndex(StatusCache& statuses, Watches& watches, Vouchers& vouchers);

  // The entry of dir that a Windows name means: the name itself, else one equal without case, else one whose
  // short alias it is; the first in sorted order among several. isDirectory tells, when it is known on the way,
  // whether the entry is (or links to) a directory.
  // missingAsWritten: the caller's stat has just found no entry of that exact name; dirStat, when given, is
  // the caller's fresh stat of dir.
  std::optional<std::string> Find(const std::filesystem::path& dir, const std::string& name,
                                  std::optional<bool>* isDirectory, bool missingAsWritten = false,
                                  const struct stat* dirStat = nullptr);

  // The name is about to be made in dir (by whoever asked to resolve it).
  void NoteMade(const std::filesystem::path& dir, const std::string& name);

  void Forget() {
    while (!dirs_.empty()) Erase(dirs_.begin());
  }

 private:
  static constexpr std::size_t kSmallDirectory = 256;
  static constexpr auto kRereadInterval = std::chrono::seconds(1);
  static constexpr std::size_t kMaxDirectories = 64;
  static constexpr std::uint32_t kReports = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

  using Names = std::unordered_map<std::string, std::vector<std::string>>;  // folded name -> host names
  struct Index {
    DirectoryStat dir;
    bool quiet = false;  // unchanged for a second when it was read
    SteadyClock::time_point readAt;
    FoldedNames byName;
    std::optional<Names> byAlias;  // made on the first lookup of a name that can be an alias
    std::uint64_t lastUse = 0;
    int wd = -1;  // the watch that reports names made in the directory; -1 when it is not watched
  };
  using Indexes = std::unordered_map<std::string, Index>;

  void Erase(Indexes::iterator it);
  int Watch(const std::filesystem::path& dir, const std::string& key);
  void Heard(const struct inotify_event& event);
  static void AddAlias(Names& byAlias, const std::string& entry);
  void Add(Index& index, const std::string& entry);
  std::optional<std::string> FirstExisting(std::vector<std::string>& candidates, const std::filesystem::path& dir);
  std::optional<std::string> Lookup(Index& index, const std::filesystem::path& dir, const std::string& name);
  Indexes::iterator Read(const std::string& key, const std::filesystem::path& dir, const DirectoryStat& ds);

  StatusCache& statuses_;
  Watches& watches_;
  Vouchers& vouchers_;
  Indexes dirs_;  // by host directory path
  std::uint64_t uses_ = 0;
  std::unordered_map<int, std::vector<std::string>> byWatch_;  // watch -> the paths of the directory indexed
};

}  // namespace platform::kernel
