// The state a Machine keeps, shared by the files that implement its API families (volumes, path resolution, path
// functions, environment, version, programs). Private to the machine: nothing outside this folder includes it.
//
// Besides the prefix, registry and current directories, the state holds what the machine keeps of the host to
// answer lookups cheaply. The host caches state their own rules (StatusCache.h, EntryIndex.h, ListingWatches.h);
// the two kept here:
// - the drive links as last read. Where the host can watch the dosdevices directory, they are kept until the
//   watch reports any change in it (a link is replaced by making a new entry), which costs one read of the watch
//   per lookup instead of a look at the directory. Without a watch they are kept while the directory stays the
//   same and had been quiet for a second when they were read; a drive mapped through this machine is seen at once.
// - the answers of recent lookups, answered again while no cache they asked has changed since (and, for a path
//   relative to a current directory, the current directories are the same); a lookup that rested on anything no
//   watch vouches for is not kept.
// The version and the drive types come from the registry, read again only after it changed. Starting a program
// forgets the host caches and the drive links.
#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/kernel/DirectoryStat.h"
#include "platform/kernel/EntryIndex.h"
#include "platform/kernel/ListingWatches.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/StatusCache.h"
#include "platform/kernel/Watches.h"

namespace platform::kernel {

inline char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Machine::Impl {
  std::filesystem::path prefix;
  MachineOptions options;
  registry::Registry reg;
  std::string user;
  CurrentDirectories cwd;
  mutable DWORD lastError = 0;
  bool wineStartedDetached = false;
  ProfileCache profiles;
  // Caches that lookups through a const Machine keep.
  mutable Watches watches;
  mutable Vouchers vouchers;
  mutable StatusCache statuses{watches, vouchers};
  mutable EntryIndex entries{statuses, watches, vouchers};
  mutable ListingWatches listings{watches};

  std::filesystem::path dosdevicesDir;

  Impl(std::filesystem::path p, MachineOptions o, registry::Registry r);

  bool IsDir(const std::filesystem::path& p) const {
    struct stat st {};
    return statuses.Stat(p.native(), st, true, false) == 0 && S_ISDIR(st.st_mode);
  }

  // The process's own environment: the one the machine was given, else the host's.
  std::optional<std::string> Env(std::string_view name) const {
    if (options.environment) return options.environment(name);
    return platform::HostEnvironment()(name);
  }

  // Runs f with the registry in its native view (the machine-wide keys of Wine itself live there).
  template <typename F>
  auto Native(F&& f) const {
    registry::ScopedView native(const_cast<registry::Registry&>(reg), registry::View::Native);
    return f();
  }

  std::optional<std::string> QueryString(registry::HKEY root, const char* path, const char* name) const;

  // ---- Environment ----
  std::map<std::string, std::string> WindowsEnvironment() const;
  static std::string Expand(std::string_view t, const std::map<std::string, std::string>& env);

  // ---- Path resolution ----
  struct KeptLookup {
    std::uint64_t changes = 0;
    std::uint64_t directories = 0;
    registry::Arch arch = registry::Arch::Win32;
    Resolution resolution;
  };
  static constexpr std::size_t kKeptLookups = 64;
  mutable std::unordered_map<std::string, KeptLookup> keptLookups;  // by existence and text
  std::uint64_t directoriesChanged = 0;  // counts changes of the current drive and directories

  Resolution Resolve(std::string_view text, Existence existence) const;
  Resolution Look(std::string_view text, Existence existence) const;
  bool ResolveAsWritten(const std::filesystem::path& root, Existence existence, Resolution& r) const;

  // ---- Volumes ----
  struct DriveLinkCache {
    std::optional<DirectoryStat> dosdevices;
    bool trusted = false;
    std::optional<std::optional<std::filesystem::path>> roots[26];
  };
  mutable DriveLinkCache driveLinks;
  static constexpr std::uint32_t kDriveLinkReports =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  mutable int driveWatch = -1;  // the watch on dosdevices, once in place
  mutable bool driveWatchUnavailable = false;
  mutable bool driveLinksChanged = false;
  mutable bool driveWatchLost = false;
  void ForgetDriveLinks() const {
    driveLinks = DriveLinkCache{};
    ++vouchers.changes;
  }
  void HeardOfDriveLinks(const struct inotify_event& event) const;
  bool WatchedLinksCurrent(const std::filesystem::path& dosdevices) const;
  std::optional<std::filesystem::path> DriveRoot(char letter) const;
  // DriveRoot without a copy of what is kept (valid until the links are read again); scratch holds a link read
  // afresh.
  const std::filesystem::path* DriveRootOf(char letter, std::optional<std::filesystem::path>& scratch) const;
  static std::optional<std::filesystem::path> ReadDriveLink(const std::filesystem::path& dosdevices, char letter);
  UINT DriveType(char letter) const;

  // ---- Registry-backed answers, read again only after the registry changed ----
  mutable std::optional<std::pair<std::uint64_t, OsVersion>> versionSeen;
  mutable std::uint64_t driveTypesRevision = ~std::uint64_t{0};
  mutable std::optional<std::optional<std::string>> driveTypeNames[26];

  OsVersion Version() const;
  std::optional<std::string> DriveTypeValue(char letter) const;
  OsVersion ReadVersion() const;
};

}  // namespace platform::kernel
