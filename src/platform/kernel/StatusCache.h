// stat and lstat of host paths answered from memory while inotify vouches that nothing they depend on changed.
// Private to the machine.
//
// How what is kept stays true: an answer is kept only when every directory from "/" down to the entry's own is
// watched, each watched before its child was looked at and none of them a link, so that any change on the way (a
// directory renamed, removed, another put in its place, its attributes changed) is reported to the watch of its
// parent. Such a report forgets everything kept; a report about any other name of a watched directory forgets what
// was kept for that name and for the directory. Writes to files are reported by their directory's watch only while
// a file's status is kept there: once none is, the watch is narrowed again (see Watches.h), so that the program's
// own writes (its log, the copies it makes) do not wake every lookup; the next file kept there widens it first and
// takes the status again after. Kept are entries found (a link only as itself: what it leads to
// lies elsewhere; a directory only while it is watched itself, as its times change with the names in it) and names
// found missing in a directory that exists. A file with more than one link is not kept: a change made through its
// other name is reported to that name's directory. Lost reports forget everything; so does the machine when it
// starts a program. Without inotify every call looks at the file system.
//
// Descriptors: a file its user closed may be kept open here (a few at a time) and handed out again for the same
// path in place of a new open, for as long as what is kept vouches that the path still names that file with the
// same owner and mode: the descriptor holds its inode, so a path showing the same device and inode shows the file
// the descriptor has. Whatever forgets the path's status closes its descriptor.
//
// Not seen: mounts made meanwhile on a watched directory, a change made to a kept file through a hard link that it
// did not have when it was looked at, and writes through a memory mapping (which the kernel does not report).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/Watches.h"

namespace platform::kernel {

class StatusCache {
 public:
  StatusCache(Watches& watches, Vouchers& vouchers);

  // 0 and the status of path, links followed when follow is set; else the errno. Without times, the status's
  // time stamps and size may be older than the rest (a directory's change with the names in it); timesCurrent,
  // when given, tells whether they are.
  int Stat(const std::string& path, struct stat& st, bool follow, bool times = true, bool* timesCurrent = nullptr);

  void Forget();

  // Takes over fd, opened on path (opened: its fstat), to hand it out again; closes it at once when the path's
  // status cannot be kept or is not that file's.
  void KeepDescriptor(const std::string& path, int fd, bool writable, const struct stat& opened);
  // A kept descriptor of path, opened for writing or only for reading as asked (its offset wherever its last user
  // left it); -1 when none is kept
  // or the path no longer names its file. The caller owns it.
  int TakeDescriptor(const std::string& path, bool writable);

  ~StatusCache();
  StatusCache(const StatusCache&) = delete;
  StatusCache& operator=(const StatusCache&) = delete;

 private:
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::size_t kMaxDirs = 256;
  static constexpr std::uint32_t kStructure =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;
  static constexpr std::uint32_t kContents = IN_MODIFY | IN_DONT_FOLLOW;

  struct Answer {
    int error = 0;
    struct stat st {};
    bool timesCurrent = true;
  };
  struct Entry {
    std::optional<Answer> itself;    // lstat
    std::optional<Answer> followed;  // stat
  };
  struct Dir {
    std::string path;
    int wd = -1;
    bool contents = false;  // writes to its files are reported
    std::size_t files = 0;  // files kept in it
  };

  struct KeptDescriptor {
    std::string path;
    int fd = -1;
    bool writable = false;
    struct stat st {};
  };
  static constexpr std::size_t kMaxDescriptors = 4;

  void CloseDescriptors(const std::string* path);
  bool StillNames(const std::string& path, const struct stat& st);
  void ClearEntries();
  static bool IsFile(const Entry& entry);
  void Dropped(Dir& dir);
  void NarrowUnneeded();

  static int Look(const std::string& path, struct stat& st, bool follow);
  int Unkept(const std::string& path, struct stat& st, bool follow);
  static bool Canonical(std::string_view p);
  Dir* Chain(const std::string& path);
  void Heard(const struct inotify_event& event);

  Watches& watches_;
  Vouchers& vouchers_;
  std::unordered_map<std::string, Dir> dirs_;  // by path
  std::unordered_map<int, std::string> byWatch_;
  std::unordered_map<std::string, Entry> entries_;  // by path
  std::vector<KeptDescriptor> descriptors_;         // oldest first
  std::vector<std::string> unneeded_;               // directories whose writes may no longer need reporting
};

}  // namespace platform::kernel
