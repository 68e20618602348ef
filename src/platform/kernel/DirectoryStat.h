// What tells one host directory from another, and whether it changed: the tests by which the caches that no watch
// vouches for decide whether what they read of a directory is still what it holds. Private to the machine.
//
// A directory is the same while its device, inode and (where the file system records one) birth time are; its
// names are unchanged while its st_mtim is, provided it had been quiet (unchanged for a second) when it was read,
// since file systems stamp with a coarse clock and a change within the same tick may keep the time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

namespace platform::kernel {

using SteadyClock = std::chrono::steady_clock;

inline bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

struct DirectoryStat {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> birth;
  timespec mtime{};
  static std::optional<DirectoryStat> Of(const std::filesystem::path& dir) {
    struct statx sx {};
    if (::statx(AT_FDCWD, dir.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 || !S_ISDIR(sx.stx_mode))
      return std::nullopt;
    DirectoryStat d;
    d.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    d.ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) d.birth = std::pair{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    d.mtime.tv_sec = sx.stx_mtime.tv_sec;
    d.mtime.tv_nsec = sx.stx_mtime.tv_nsec;
    return d;
  }
  bool SameDirectory(const DirectoryStat& o) const { return dev == o.dev && ino == o.ino && birth == o.birth; }
  // The same device and inode as a stat gave (which has no birth time to compare).
  bool SameInode(const struct stat& st) const {
    return dev == ((static_cast<std::uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev)) && ino == st.st_ino;
  }
};

// Whether a directory whose mtime is this, looked at now, had been unchanged long enough that any later change
// gets a later time stamp (file systems stamp with a coarse clock).
inline bool QuietSince(const timespec& mtime, const timespec& now) {
  return now.tv_sec - mtime.tv_sec > 1 || (now.tv_sec - mtime.tv_sec == 1 && now.tv_nsec >= mtime.tv_nsec);
}

}  // namespace platform::kernel
