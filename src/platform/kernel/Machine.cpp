#include "platform/kernel/Machine.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <unordered_map>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/DirectoryStat.h"
#include "platform/kernel/EntryIndex.h"
#include "platform/kernel/ListingWatches.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/StatusCache.h"
#include "platform/kernel/Watches.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

constexpr LONG kMaxFreeBytes = 2147483647;
constexpr const char* kDrivesKey = "Software\\Wine\\Drives";

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsDirectory(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsRegularFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fs::path> FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t i = 0;
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string_view::npos) j = dirs.size();
    if (j > i) {
      fs::path candidate = fs::path(std::string(dirs.substr(i, j - i))) / name;
      if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    i = j + 1;
  }
  return std::nullopt;
}

std::string JoinWindows(const WindowsPath& base, const std::vector<std::string>& names, bool trailing) {
  WindowsPath p = base;
  p.components = names;
  p.trailingSeparator = trailing;
  return p.ToString();
}

bool IsWindowsStyleValue(std::string_view v) {
  return (v.size() >= 2 && IsLetter(v[0]) && v[1] == ':') || IsUncText(v);
}

std::string UpperKey(std::string_view name) { return text::ToUpper(name); }

struct NamedVersion {
  std::string_view name;
  OsVersion version;
};
const NamedVersion kWineVersions[] = {
    {"win20", {2, 0, 0, VER_PLATFORM_WIN32s, ""}},
    {"win30", {3, 0, 0, VER_PLATFORM_WIN32s, ""}},
    {"win31", {3, 10, 0, VER_PLATFORM_WIN32s, "Win32s 1.3"}},
    {"win95", {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""}},
    {"win98", {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A "}},
    {"winme", {4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, " "}},
    {"nt351", {3, 51, 1057, VER_PLATFORM_WIN32_NT, "Service Pack 5"}},
    {"nt40", {4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6a"}},
    {"win2k", {5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"}},
    {"winxp", {5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3"}},
    {"winxp64", {5, 2, 3790, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"win2003", {5, 2, 3790, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"vista", {6, 0, 6002, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"win2008", {6, 0, 6002, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"win7", {6, 1, 7601, VER_PLATFORM_WIN32_NT, "Service Pack 1"}},
    {"win2008r2", {6, 1, 7601, VER_PLATFORM_WIN32_NT, "Service Pack 1"}},
    {"win8", {6, 2, 9200, VER_PLATFORM_WIN32_NT, ""}},
    {"win81", {6, 3, 9600, VER_PLATFORM_WIN32_NT, ""}},
    {"win10", {10, 0, 19043, VER_PLATFORM_WIN32_NT, ""}},
    {"win11", {10, 0, 22000, VER_PLATFORM_WIN32_NT, ""}},
};

struct DriveTypeName {
  std::string_view name;
  UINT type;
};
constexpr DriveTypeName kDriveTypes[] = {
    {"floppy", DRIVE_REMOVABLE}, {"hd", DRIVE_FIXED},        {"network", DRIVE_REMOTE},
    {"cdrom", DRIVE_CDROM},      {"ramdisk", DRIVE_RAMDISK},
};

// True for the component that Resolve took to syswow64 for the 32-bit view: the program keeps its own name.
bool IsRedirectedSystemDir(const Resolution& r, std::size_t i) {
  return i == 1 && r.windows.drive == 'C' && r.names.size() > 1 && r.names[1] == "syswow64" &&
         text::EqualsNoCase(r.windows.components[1], "system32");
}

}  // namespace

std::optional<OsVersion> VersionForWineName(std::string_view name) {
  for (const NamedVersion& v : kWineVersions)
    if (text::EqualsNoCase(v.name, name)) return v.version;
  return std::nullopt;
}

std::optional<DiskFigure> StatvfsDiskFigures::Measure(char, const fs::path& hostRoot) {
  struct statvfs st {};
  if (::statvfs(hostRoot.c_str(), &st) != 0) return std::nullopt;
  std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  DiskFigure f;
  f.freeBytes = static_cast<std::uint64_t>(st.f_bavail) * unit;
  f.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * unit;
  f.allocationUnit = static_cast<std::uint32_t>(unit);
  return f;
}

EnvironmentLookup HostEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

int RuntimeErrorNumberFor(LONG e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
      return errFileNotFound;
    case ERROR_PATH_NOT_FOUND:
      return errPathNotFound;
    case ERROR_INVALID_DRIVE:
      return errDeviceUnavailable;
    case ERROR_NOT_READY:
      return errDiskNotReady;
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return errBadFileNameOrNumber;
    case ERROR_DISK_FULL:
      return errDiskFull;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return errFileAlreadyExists;
    default:
      return errPathFileAccess;
  }
}

struct Machine::Impl {
  fs::path prefix;
  MachineOptions options;
  Registry reg;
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

  fs::path dosdevicesDir;

  Impl(fs::path p, MachineOptions o, Registry r)
      : prefix(std::move(p)), options(std::move(o)), reg(std::move(r)), dosdevicesDir(prefix / "dosdevices") {
    watches.Listen([this](const struct inotify_event& event) { HeardOfDriveLinks(event); });
    if (!options.watchDirectories) watches.Refuse();
  }

  bool IsDir(const fs::path& p) const {
    struct stat st {};
    return statuses.Stat(p.native(), st, true, false) == 0 && S_ISDIR(st.st_mode);
  }

  std::optional<std::string> Env(const std::string& name) const {
    if (options.environment) return options.environment(name);
    return HostEnvironment()(name);
  }

  // Runs f with the registry in its native view (the machine-wide keys of Wine itself live there).
  template <typename F>
  auto Native(F&& f) const {
    auto& r = const_cast<Registry&>(reg);
    View old = r.CurrentView();
    r.SetView(View::Native);
    struct Restore {
      Registry& r;
      View v;
      ~Restore() { r.SetView(v); }
    } restore{r, old};
    return f();
  }

  std::optional<std::string> QueryString(HKEY root, const char* path, const char* name) const {
    auto& r = const_cast<Registry&>(reg);
    HKEY key = 0;
    if (r.RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::string> out;
    if (r.RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      std::string data(size, '\0');
      if (r.RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
        data.resize(std::min<std::size_t>(size, data.size()));
        while (!data.empty() && data.back() == '\0') data.pop_back();
        out = data;
      }
    }
    r.RegCloseKey(key);
    return out;
  }

  std::map<std::string, std::string> WindowsEnvironment() const {
    std::map<std::string, std::string> env;  // upper-case names
    auto set = [&](std::string_view n, std::string v) { env[UpperKey(n)] = std::move(v); };
    std::string profile =
        Native([&] {
          return QueryString(HKEY_LOCAL_MACHINE,
                             "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-0-0-0-1000",
                             "ProfileImagePath");
        }).value_or("C:\\users\\" + user);
    set("SystemDrive", "C:");
    set("SystemRoot", "C:\\windows");
    set("windir", "C:\\windows");
    set("USERNAME", user);
    set("USERPROFILE", profile);
    set("HOMEDRIVE", "C:");
    set("HOMEPATH", profile.size() > 2 ? profile.substr(2) : "\\");
    set("ALLUSERSPROFILE", "C:\\ProgramData");
    set("ProgramData", "C:\\ProgramData");
    set("PUBLIC", "C:\\users\\Public");
    set("APPDATA", profile + "\\AppData\\Roaming");
    set("LOCALAPPDATA", profile + "\\AppData\\Local");
    std::string programFiles =
        QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir")
            .value_or(reg.Architecture() == Arch::Win64 ? "C:\\Program Files (x86)" : "C:\\Program Files");
    set("ProgramFiles", programFiles);
    set("CommonProgramFiles",
        QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir")
            .value_or(programFiles + "\\Common Files"));
    auto addKey = [&](HKEY root, const char* path) {
      auto values = reg.Values(root, path);
      if (!values) return;
      for (const ValueInfo& v : *values) {
        if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) continue;
        std::string data(v.data.begin(), v.data.end());
        while (!data.empty() && data.back() == '\0') data.pop_back();
        set(v.name, Expand(data, env));
      }
    };
    Native([&] {
      addKey(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager\\Environment");
      return 0;
    });
    addKey(HKEY_CURRENT_USER, "Environment");
    return env;
  }

  static std::string Expand(std::string_view t, const std::map<std::string, std::string>& env) {
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
      if (t[i] == '%') {
        std::size_t j = t.find('%', i + 1);
        if (j != std::string_view::npos && j > i + 1) {
          auto it = env.find(UpperKey(t.substr(i + 1, j - i - 1)));
          if (it != env.end()) {
            out += it->second;
            i = j + 1;
            continue;
          }
          // An unknown name stays as written; its closing '%' may open the next one.
          out.append(t.substr(i, j - i));
          i = j;
          continue;
        }
      }
      out += t[i++];
    }
    return out;
  }

  // Lookups answered again from what they gave while no cache they asked has changed since (and, for a path
  // relative to a current directory, the current directories are the same); a lookup that rested on anything no
  // watch vouches for is not kept.
  struct KeptLookup {
    std::uint64_t changes = 0;
    std::uint64_t directories = 0;
    Arch arch = Arch::Win32;
    Resolution resolution;
  };
  static constexpr std::size_t kKeptLookups = 64;
  mutable std::unordered_map<std::string, KeptLookup> keptLookups;  // by existence and text
  std::uint64_t directoriesChanged = 0;  // counts changes of the current drive and directories

  Resolution Resolve(std::string_view text, Existence existence) const {
    Watches::Batch batch(watches);  // what the watches report is read once for the whole lookup
    const bool full =               // a full path: the current directories play no part
        text.size() >= 3 && IsLetter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    std::string key(1, static_cast<char>('0' + static_cast<int>(existence)));
    key += text;
    if (auto it = keptLookups.find(key); it != keptLookups.end()) {
      const KeptLookup& kept = it->second;
      if (kept.changes == vouchers.changes && kept.arch == reg.Architecture() &&
          (full || kept.directories == directoriesChanged))
        return kept.resolution;
    }
    vouchers.unwatched = false;
    Resolution r = Look(text, existence);
    if (!vouchers.unwatched) {
      if (keptLookups.size() >= kKeptLookups) keptLookups.clear();
      keptLookups.insert_or_assign(std::move(key),
                                   KeptLookup{vouchers.changes, directoriesChanged, reg.Architecture(), r});
    }
    return r;
  }

  Resolution Look(std::string_view text, Existence existence) const {
    Resolution r;
    LONG err = 0;
    auto parsed = ParseFullPath(text, cwd, err);
    if (!parsed) {
      r.error = err;
      return r;
    }
    r.windows = std::move(*parsed);
    const WindowsPath& path = r.windows;
    if (path.IsUnc()) {
      r.error = ERROR_BAD_NETPATH;
      return r;
    }
    std::optional<fs::path> scratch;
    const fs::path* root = DriveRootOf(path.drive, scratch);
    if (root == nullptr) {
      r.error = ERROR_INVALID_DRIVE;
      return r;
    }
    const auto& comps = path.components;
    const bool wow = reg.Architecture() == Arch::Win64 && path.drive == 'C';
    if (!comps.empty() && !(wow && comps.size() >= 2 && text::EqualsNoCase(comps[0], "windows") &&
                            text::EqualsNoCase(comps[1], "system32"))) {
      if (ResolveAsWritten(*root, existence, r)) return r;
    }
    struct stat rootStatus {};
    bool timesCurrent = true;
    if (statuses.Stat(root->native(), rootStatus, true, false, &timesCurrent) != 0 || !S_ISDIR(rootStatus.st_mode)) {
      r.error = ERROR_NOT_READY;
      return r;
    }
    if (comps.empty()) {
      r.status = rootStatus;
      r.statusTimesCurrent = timesCurrent;
    }
    fs::path host = *root;
    bool exists = true;
    for (std::size_t i = 0; i < comps.size(); ++i) {
      const bool last = i + 1 == comps.size();
      const std::string& comp = comps[i];
      if (!exists) {
        host /= comp;
        r.names.push_back(comp);
        continue;
      }
      std::optional<std::string> entry;
      std::optional<bool> isDirectory;
      // A 32-bit program's C:\windows\system32 is syswow64 in a win64 prefix.
      if (wow && i == 1 && text::EqualsNoCase(r.names[0], "windows") && text::EqualsNoCase(comp, "system32")) {
        if (IsDir(host / "syswow64")) entry = "syswow64";
      }
      if (!entry) entry = entries.Find(host, comp, &isDirectory);
      if (entry) {
        host /= *entry;
        r.names.push_back(*entry);
        if (!last && !(isDirectory ? *isDirectory : IsDir(host))) {
          r.error = ERROR_PATH_NOT_FOUND;
          return r;
        }
        continue;
      }
      if (existence == Existence::Existing && last) {
        r.error = ERROR_FILE_NOT_FOUND;
        return r;
      }
      if (!last && existence != Existence::Any) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
      }
      exists = false;
      entries.NoteMade(host, comp);
      host /= comp;
      r.names.push_back(comp);
    }
    r.host = host;
    r.exists = exists;
    return r;
  }

  // The common cases in one or two lookups: the path exists exactly as written (every component then is the
  // entry the walk would pick first), or its directory does and only the last name is to be found or made.
  // False leaves everything else to the walk over the components.
  bool ResolveAsWritten(const fs::path& root, Existence existence, Resolution& r) const {
    const auto& comps = r.windows.components;
    // Joined as text: a path built by appending component by component costs an allocation a component.
    std::string text = root.native();
    for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
      if (text.empty() || text.back() != '/') text += '/';
      text += comps[i];
    }
    const std::size_t dirLength = text.size();
    if (text.empty() || text.back() != '/') text += '/';
    text += comps.back();
    struct stat st {};
    bool timesCurrent = true;
    const int error = statuses.Stat(text, st, true, false, &timesCurrent);
    if (error == 0) {
      r.host = HostPathText(std::move(text));
      r.names = comps;
      r.exists = true;
      r.status = st;
      r.statusTimesCurrent = timesCurrent;
      return true;
    }
    if (error != ENOENT) return false;
    text.resize(dirLength);
    if (statuses.Stat(text, st, true, false) != 0 || !S_ISDIR(st.st_mode)) return false;
    const fs::path dir(std::move(text));
    std::optional<bool> isDirectory;
    std::optional<std::string> entry = entries.Find(dir, comps.back(), &isDirectory, /*missingAsWritten=*/true, &st);
    r.names.assign(comps.begin(), comps.end() - 1);
    if (entry) {
      r.names.push_back(*entry);
      r.host = dir / *entry;
      r.exists = true;
      return true;
    }
    if (existence == Existence::Existing) {
      r.error = ERROR_FILE_NOT_FOUND;
      return true;
    }
    entries.NoteMade(dir, comps.back());
    r.names.push_back(comps.back());
    r.host = dir / comps.back();
    r.exists = false;
    return true;
  }

  // The drive links as last read. Where the host can watch the dosdevices directory, they are kept until the
  // watch reports any change in it (a link is replaced by making a new entry), which costs one read of the
  // watch per lookup instead of a look at the directory. Without a watch they are kept while the directory
  // stays the same and had been quiet for a second when they were read.
  struct DriveLinkCache {
    std::optional<DirectoryStat> dosdevices;
    bool trusted = false;
    std::optional<std::optional<fs::path>> roots[26];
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

  void HeardOfDriveLinks(const struct inotify_event& event) const {
    if (event.mask & IN_Q_OVERFLOW) {
      driveLinksChanged = driveWatchLost = true;
    } else if (driveWatch >= 0 && event.wd == driveWatch && (event.mask & (kDriveLinkReports | IN_IGNORED))) {
      driveLinksChanged = true;
      if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) driveWatchLost = true;
    }
  }

  // True while the watch vouches for the links kept; a change seen forgets them.
  bool WatchedLinksCurrent(const fs::path& dosdevices) const {
    if (driveWatchUnavailable || !watches.Ready()) return false;  // look at the directory each time
    if (driveWatch < 0) {
      driveWatch = watches.Add(dosdevices, kDriveLinkReports);
      if (driveWatch < 0) {
        driveWatchUnavailable = true;  // no directory yet, or no watch to be had
        return false;
      }
      driveLinksChanged = driveWatchLost = false;
      ForgetDriveLinks();
      driveLinks.trusted = true;
      return true;
    }
    watches.Drain();
    if (driveLinksChanged) ForgetDriveLinks();
    driveLinksChanged = false;
    if (driveWatchLost) {  // the directory went away or reports were lost: a new watch next time
      watches.Remove(driveWatch);
      driveWatch = -1;
      driveWatchLost = false;
      return false;
    }
    driveLinks.trusted = true;
    return true;
  }

  std::optional<fs::path> DriveRoot(char letter) const {
    std::optional<fs::path> scratch;
    const fs::path* root = DriveRootOf(letter, scratch);
    return root != nullptr ? std::optional<fs::path>(*root) : std::nullopt;
  }

  // DriveRoot without a copy of what is kept (valid until the links are read again); scratch holds a link read
  // afresh.
  const fs::path* DriveRootOf(char letter, std::optional<fs::path>& scratch) const {
    if (!IsLetter(letter)) return nullptr;
    const fs::path& dosdevices = dosdevicesDir;
    DriveLinkCache& cache = driveLinks;
    if (!WatchedLinksCurrent(dosdevices)) {
      vouchers.unwatched = true;
      auto ds = DirectoryStat::Of(dosdevices);
      const bool same = ds && cache.dosdevices && cache.dosdevices->SameDirectory(*ds) &&
                        SameTime(cache.dosdevices->mtime, ds->mtime);
      if (!same) ForgetDriveLinks();
      if (ds && !cache.trusted) {
        // Nothing is kept from a time the directory was not quiet yet, so becoming trusted starts empty.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        cache.dosdevices = *ds;
        cache.trusted = QuietSince(ds->mtime, now);
      }
    }
    auto& slot = cache.roots[UpperLetter(letter) - 'A'];
    if (cache.trusted && slot) return *slot ? &**slot : nullptr;
    scratch = ReadDriveLink(dosdevices, letter);
    if (!cache.trusted) return scratch ? &*scratch : nullptr;
    slot = std::move(scratch);
    return *slot ? &**slot : nullptr;
  }

  static std::optional<fs::path> ReadDriveLink(const fs::path& dosdevices, char letter) {
    for (char c : {static_cast<char>(UpperLetter(letter) + 32), UpperLetter(letter)}) {
      fs::path link = dosdevices / (std::string(1, c) + ":");
      std::error_code ec;
      fs::path target = fs::read_symlink(link, ec);
      if (ec) continue;
      if (target.is_relative()) target = dosdevices / target;
      return target.lexically_normal();
    }
    return std::nullopt;
  }

  UINT DriveType(char letter) const {
    Watches::Batch batch(watches);
    auto root = DriveRoot(letter);
    if (!root || !IsDir(*root)) return DRIVE_NO_ROOT_DIR;
    auto value = DriveTypeValue(letter);
    if (value) {
      for (const DriveTypeName& t : kDriveTypes)
        if (text::EqualsNoCase(t.name, *value)) return t.type;
    }
    return DRIVE_FIXED;
  }

  // The version and the drive types come from the registry, read again only after it changed.
  mutable std::optional<std::pair<std::uint64_t, OsVersion>> versionSeen;
  mutable std::uint64_t driveTypesRevision = ~std::uint64_t{0};
  mutable std::optional<std::optional<std::string>> driveTypeNames[26];

  OsVersion Version() const {
    if (versionSeen && versionSeen->first == reg.Revision()) return versionSeen->second;
    OsVersion v = ReadVersion();
    versionSeen = std::pair{reg.Revision(), v};
    return v;
  }

  std::optional<std::string> DriveTypeValue(char letter) const {
    if (driveTypesRevision != reg.Revision()) {
      for (auto& n : driveTypeNames) n.reset();
      driveTypesRevision = reg.Revision();
    }
    auto& slot = driveTypeNames[UpperLetter(letter) - 'A'];
    if (!slot) {
      std::string name = std::string(1, static_cast<char>(UpperLetter(letter) + 32)) + ":";
      slot = Native([&] { return QueryString(HKEY_LOCAL_MACHINE, kDrivesKey, name.c_str()); });
    }
    return *slot;
  }

  OsVersion ReadVersion() const {
    if (auto v = QueryString(HKEY_CURRENT_USER, "Software\\Wine", "Version")) {
      if (auto known = VersionForWineName(*v)) return *known;
    }
    OsVersion out;
    auto nt = Native([&] {
      return std::pair(
          QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion"),
          QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber"));
    });
    if (nt.first) {
      unsigned major = 0;
      unsigned minor = 0;
      if (std::sscanf(nt.first->c_str(), "%u.%u", &major, &minor) >= 1) {
        out.major = major;
        out.minor = minor;
        out.build = nt.second ? static_cast<DWORD>(std::strtoul(nt.second->c_str(), nullptr, 10)) : 0;
        out.platformId = VER_PLATFORM_WIN32_NT;
      }
    }
    return out;
  }
};

Machine::Machine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;
Machine::~Machine() = default;

Machine Machine::Open(const fs::path& prefixDir, MachineOptions options) {
  fs::path dir = fs::absolute(prefixDir).lexically_normal();
  if (IsServerRunning(dir))
    throw PrefixError("The Wine prefix " + dir.string() +
                      " is in use: Wine is running on it and would overwrite the changes. End its programs "
                      "(wineserver -k) and try again.");
  if (!IsPrefix(dir)) {
    if (!options.createIfMissing) throw PrefixError(dir.string() + " is not a Wine prefix");
    CreatePrefix(dir, PrefixOptions{options.newPrefixArch, options.userName});
  }
  Registry reg = Registry::Load(dir);
  auto impl = std::make_unique<Impl>(dir, std::move(options), std::move(reg));
  impl->user = impl->options.userName.empty() ? HostUserName() : impl->options.userName;
  if (!impl->options.diskFigures) impl->options.diskFigures = std::make_shared<StatvfsDiskFigures>();
  return Machine(std::move(impl));
}

Machine Machine::OpenDefault(MachineOptions options) { return Open(DefaultPrefixDir(), std::move(options)); }

const fs::path& Machine::PrefixDir() const { return impl_->prefix; }
Registry& Machine::Reg() { return impl_->reg; }
const Registry& Machine::Reg() const { return impl_->reg; }
Arch Machine::Architecture() const { return impl_->reg.Architecture(); }

void Machine::SaveRegistry() {
  if (!impl_->reg.HasUnsavedChanges()) return;
  if (IsServerRunning(impl_->prefix))
    throw PrefixError("The Wine prefix " + impl_->prefix.string() +
                      " is in use by Wine; the registry cannot be saved now.");
  impl_->reg.Save();
}

void Machine::ReloadRegistry() { impl_->reg.Reload(); }
DWORD Machine::GetLastError() const { return impl_->lastError; }

// ---- Drives ----

std::optional<fs::path> Machine::DriveRoot(char letter) const { return impl_->DriveRoot(letter); }

UINT Machine::DriveType(char letter) const { return impl_->DriveType(letter); }

UINT Machine::GetDriveTypeA(const char* root) const {
  if (root == nullptr) return DriveType(impl_->cwd.Drive());
  std::string_view r = root;
  if (r.size() >= 2 && IsLetter(r[0]) && r[1] == ':' &&
      (r.size() == 2 || (r.size() == 3 && (r[2] == '\\' || r[2] == '/'))))
    return DriveType(r[0]);
  return DRIVE_NO_ROOT_DIR;
}

std::vector<DriveInfo> Machine::ListDrives() const {
  std::vector<DriveInfo> out;
  for (char c = 'A'; c <= 'Z'; ++c) {
    auto root = DriveRoot(c);
    if (!root) continue;
    out.push_back(DriveInfo{c, DriveType(c), *root});
  }
  return out;
}

void Machine::MapDrive(char letter, const fs::path& hostDir, UINT type) {
  if (!IsLetter(letter)) throw PrefixError(std::string("not a drive letter: ") + letter);
  char lower = static_cast<char>(UpperLetter(letter) + 32);
  if (lower == 'c') throw PrefixError("drive C: is the prefix's own drive");
  if (!IsDirectory(hostDir)) throw PrefixError("not a directory: " + hostDir.string());
  std::string typeName;
  for (const DriveTypeName& t : kDriveTypes)
    if (t.type == type) typeName = std::string(t.name);
  if (typeName.empty()) throw PrefixError("not a drive type: " + std::to_string(type));
  UnmapDrive(letter);
  fs::create_symlink(fs::absolute(hostDir).lexically_normal(),
                     impl_->prefix / "dosdevices" / (std::string(1, lower) + ":"));
  impl_->ForgetDriveLinks();
  impl_->Native([&] {
    HKEY key = 0;
    if (impl_->reg.RegCreateKeyA(HKEY_LOCAL_MACHINE, kDrivesKey, &key) == ERROR_SUCCESS) {
      std::string name = std::string(1, lower) + ":";
      impl_->reg.RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(typeName.c_str()),
                                static_cast<DWORD>(typeName.size() + 1));
      impl_->reg.RegCloseKey(key);
    }
    return 0;
  });
}

void Machine::UnmapDrive(char letter) {
  if (!IsLetter(letter)) return;
  char lower = static_cast<char>(UpperLetter(letter) + 32);
  for (char c : {lower, UpperLetter(letter)}) {
    fs::path link = impl_->prefix / "dosdevices" / (std::string(1, c) + ":");
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link.c_str());
  }
  impl_->ForgetDriveLinks();
  impl_->Native([&] {
    HKEY key = 0;
    if (impl_->reg.RegOpenKeyA(HKEY_LOCAL_MACHINE, kDrivesKey, &key) == ERROR_SUCCESS) {
      std::string name = std::string(1, lower) + ":";
      impl_->reg.RegDeleteValueA(key, name.c_str());
      impl_->reg.RegCloseKey(key);
    }
    return 0;
  });
}

// ---- Paths ----

std::optional<std::uint64_t> Machine::ListingStamp(const fs::path& hostDir) const {
  return impl_->listings.Stamp(hostDir);
}

Resolution Machine::Resolve(std::string_view windowsPath, Existence existence) const {
  Resolution r = impl_->Resolve(windowsPath, existence);
  impl_->lastError = static_cast<DWORD>(r.error);
  return r;
}

fs::path Machine::HostPath(std::string_view windowsPath, Existence existence) const {
  Resolution r = Resolve(windowsPath, existence);
  if (!r.ok()) throw RuntimeError(RuntimeErrorNumberFor(r.error));
  return r.host;
}

std::optional<std::string> Machine::WindowsPathFor(const fs::path& hostPath) const {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(fs::absolute(hostPath), ec);
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  std::size_t bestDepth = 0;
  for (const DriveInfo& d : ListDrives()) {
    fs::path root = fs::weakly_canonical(d.hostRoot, ec);
    if (ec) continue;
    auto [rootEnd, targetIt] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (rootEnd != root.end()) continue;
    std::size_t depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    if (best && depth <= bestDepth) continue;
    std::string out = std::string(1, d.letter) + ":\\";
    bool first = true;
    for (auto it = targetIt; it != target.end(); ++it) {
      if (it->empty()) continue;
      if (!first) out += '\\';
      out += it->string();
      first = false;
    }
    best = out;
    bestDepth = depth;
  }
  return best;
}

std::optional<std::string> Machine::FullPathName(std::string_view text) const {
  LONG err = 0;
  auto p = ParseFullPath(text, impl_->cwd, err);
  impl_->lastError = static_cast<DWORD>(err);
  if (!p) return std::nullopt;
  return p->ToString();
}

HFILE Machine::OpenFile(const char* lpFileName, OFSTRUCT* buf, UINT uStyle) {
  if (buf == nullptr) {
    impl_->lastError = ERROR_INVALID_PARAMETER;
    return HFILE_ERROR;
  }
  std::memset(buf, 0, sizeof *buf);
  buf->cBytes = static_cast<BYTE>(sizeof *buf);
  auto fail = [&](LONG e) {
    buf->nErrCode = static_cast<WORD>(e);
    impl_->lastError = static_cast<DWORD>(e);
    return HFILE_ERROR;
  };
  if (uStyle != OF_PARSE) return fail(ERROR_INVALID_PARAMETER);
  if (lpFileName == nullptr) return fail(ERROR_INVALID_PARAMETER);
  LONG err = 0;
  auto p = ParseFullPath(lpFileName, impl_->cwd, err);
  if (!p) return fail(err);
  std::string full = p->ToString();
  if (full.size() >= OFS_MAXPATHNAME) return fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(buf->szPathName, full.c_str(), full.size() + 1);
  buf->fFixedDisk = !p->IsUnc() && DriveType(p->drive) == DRIVE_FIXED ? 1 : 0;
  impl_->lastError = ERROR_SUCCESS;
  return 0;
}

std::optional<std::string> Machine::ShortPath(std::string_view path) const {
  Resolution r = Resolve(path, Existence::Existing);
  if (!r.ok()) return std::nullopt;
  std::vector<std::string> shortNames;
  for (std::size_t i = 0; i < r.names.size(); ++i) {
    // The redirected system directory keeps the name the program used.
    shortNames.push_back(IsRedirectedSystemDir(r, i) ? r.windows.components[i] : ShortNameFor(r.names[i]));
  }
  return JoinWindows(r.windows, shortNames, r.windows.trailingSeparator);
}

std::optional<std::string> Machine::LongPath(std::string_view path) const {
  Resolution r = Resolve(path, Existence::Existing);
  if (!r.ok()) return std::nullopt;
  std::vector<std::string> names = r.names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (IsRedirectedSystemDir(r, i)) names[i] = r.windows.components[i];
  return JoinWindows(r.windows, names, r.windows.trailingSeparator);
}

DWORD Machine::GetShortPathNameA(const char* lpszLongPath, char* lpszShortPath, DWORD cchBuffer) {
  if (lpszLongPath == nullptr) {
    impl_->lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  auto s = ShortPath(lpszLongPath);
  if (!s) return 0;
  impl_->lastError = ERROR_SUCCESS;
  return CopyToBuffer(*s, lpszShortPath, cchBuffer);
}

DWORD Machine::GetLongPathNameA(const char* lpszShortPath, char* lpszLongPath, DWORD cchBuffer) {
  if (lpszShortPath == nullptr) {
    impl_->lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  auto s = LongPath(lpszShortPath);
  if (!s) return 0;
  impl_->lastError = ERROR_SUCCESS;
  return CopyToBuffer(*s, lpszLongPath, cchBuffer);
}

// ---- Directories ----

std::string Machine::WindowsDirectory() const { return "C:\\windows"; }
std::string Machine::SystemDirectory() const { return "C:\\windows\\system32"; }

UINT Machine::GetWindowsDirectoryA(char* lpBuffer, UINT uSize) const {
  return CopyToBuffer(WindowsDirectory(), lpBuffer, uSize);
}
UINT Machine::GetSystemDirectoryA(char* lpBuffer, UINT uSize) const {
  return CopyToBuffer(SystemDirectory(), lpBuffer, uSize);
}

char Machine::CurrentDrive() const { return impl_->cwd.Drive(); }
std::string Machine::CurrentDirectory() const { return impl_->cwd.DirOf(impl_->cwd.Drive()); }
std::string Machine::CurrentDirectoryOf(char letter) const { return impl_->cwd.DirOf(letter); }

LONG Machine::SetCurrentDrive(char letter) {
  LONG e = ERROR_SUCCESS;
  if (!IsLetter(letter) || !DriveRoot(letter)) {
    e = ERROR_INVALID_DRIVE;
  } else if (!impl_->IsDir(*DriveRoot(letter))) {
    e = ERROR_NOT_READY;
  } else {
    impl_->cwd.SetDrive(UpperLetter(letter));
    ++impl_->directoriesChanged;
  }
  impl_->lastError = static_cast<DWORD>(e);
  return e;
}

LONG Machine::SetDriveDirectory(std::string_view windowsPath) {
  Resolution r = Resolve(windowsPath, Existence::Existing);
  LONG e = r.error;
  if (e == ERROR_FILE_NOT_FOUND) e = ERROR_PATH_NOT_FOUND;
  if (e == ERROR_SUCCESS && !(r.status ? S_ISDIR(r.status->st_mode) : impl_->IsDir(r.host))) e = ERROR_PATH_NOT_FOUND;
  if (e == ERROR_SUCCESS) {
    impl_->cwd.SetDirOf(r.windows);
    ++impl_->directoriesChanged;
  }
  impl_->lastError = static_cast<DWORD>(e);
  return e;
}

BOOL Machine::SetCurrentDirectoryA(const char* lpPathName) {
  if (lpPathName == nullptr) {
    impl_->lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  LONG err = 0;
  auto p = ParseFullPath(lpPathName, impl_->cwd, err);
  if (!p) {
    impl_->lastError = static_cast<DWORD>(err);
    return 0;
  }
  if (SetDriveDirectory(lpPathName) != ERROR_SUCCESS) return 0;
  impl_->cwd.SetDrive(p->drive);
  ++impl_->directoriesChanged;
  return 1;
}

// ---- Process and environment ----

DWORD Machine::GetCurrentProcessId() const { return static_cast<DWORD>(::getpid()); }

std::optional<std::string> Machine::EnvironmentVariable(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  if (text::EqualsNoCase(n, "TMP") || text::EqualsNoCase(n, "TEMP")) {
    if (auto own = impl_->Env(text::ToUpper(n)); own && IsWindowsStyleValue(*own)) return own;
  }
  auto env = impl_->WindowsEnvironment();
  if (auto it = env.find(UpperKey(n)); it != env.end()) return it->second;
  return impl_->Env(n);
}

std::string Machine::ExpandEnvironmentStrings(std::string_view t) const {
  return Impl::Expand(t, impl_->WindowsEnvironment());
}

DWORD Machine::GetEnvironmentVariableA(const char* lpName, char* lpBuffer, DWORD nSize) {
  auto v = lpName != nullptr ? EnvironmentVariable(lpName) : std::nullopt;
  if (!v) {
    impl_->lastError = ERROR_ENVVAR_NOT_FOUND;
    return 0;
  }
  impl_->lastError = ERROR_SUCCESS;
  return CopyToBuffer(*v, lpBuffer, nSize);
}

// ---- Profile files ----

DWORD Machine::GetPrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                                        char* lpReturnedString, DWORD nSize, const char* lpFileName) {
  std::string file = lpFileName != nullptr ? lpFileName : "";
  if (file.find_first_of("\\/:") == std::string::npos) file = WindowsDirectory() + "\\" + file;
  Resolution where = Resolve(file);
  // A missing file reads as an empty one; the cache answers with the default for it.
  fs::path host = where.ok() && where.exists ? fs::path(where.host) : fs::path();
  impl_->lastError = where.ok() ? ERROR_SUCCESS : static_cast<DWORD>(where.error);
  const struct stat* status =
      where.ok() && where.exists && where.status && where.statusTimesCurrent ? &*where.status : nullptr;
  return impl_->profiles.GetPrivateProfileStringA(host, lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                                  status);
}

// ---- Disk figures ----

std::optional<LONG> Machine::DiskFreeBytes(char letter) const {
  auto root = DriveRoot(letter);
  if (!root) return std::nullopt;
  auto f = impl_->options.diskFigures->Measure(UpperLetter(letter), *root);
  if (!f) return std::nullopt;
  return static_cast<LONG>(std::min<std::uint64_t>(f->freeBytes, kMaxFreeBytes));
}

std::optional<LONG> Machine::AllocationUnit(char letter) const {
  auto root = DriveRoot(letter);
  if (!root) return std::nullopt;
  auto f = impl_->options.diskFigures->Measure(UpperLetter(letter), *root);
  if (!f || f->allocationUnit == 0) return std::nullopt;
  return static_cast<LONG>(std::min<std::uint64_t>(f->allocationUnit, kMaxFreeBytes));
}

BOOL Machine::GetDiskFreeSpaceA(const char* lpRootPathName, DWORD* lpSectorsPerCluster, DWORD* lpBytesPerSector,
                                DWORD* lpNumberOfFreeClusters, DWORD* lpTotalNumberOfClusters) {
  char letter = impl_->cwd.Drive();
  if (lpRootPathName != nullptr) {
    std::string_view r = lpRootPathName;
    if (IsUncText(r)) {
      impl_->lastError = ERROR_BAD_NETPATH;
      return 0;
    }
    if (!(r.size() >= 2 && IsLetter(r[0]) && r[1] == ':')) {
      impl_->lastError = ERROR_INVALID_NAME;
      return 0;
    }
    letter = UpperLetter(r[0]);
  }
  auto root = DriveRoot(letter);
  if (!root) {
    impl_->lastError = ERROR_INVALID_DRIVE;
    return 0;
  }
  auto f = impl_->options.diskFigures->Measure(letter, *root);
  if (!f || f->allocationUnit == 0) {
    impl_->lastError = ERROR_NOT_READY;
    return 0;
  }
  DWORD unit = f->allocationUnit;
  DWORD bytesPerSector = unit % 512 == 0 ? 512 : unit;
  auto clusters = [&](std::uint64_t bytes) {
    return static_cast<DWORD>(std::min<std::uint64_t>(bytes, kMaxFreeBytes) / unit);
  };
  if (lpSectorsPerCluster) *lpSectorsPerCluster = unit / bytesPerSector;
  if (lpBytesPerSector) *lpBytesPerSector = bytesPerSector;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clusters(f->freeBytes);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clusters(f->totalBytes);
  impl_->lastError = ERROR_SUCCESS;
  return 1;
}

// ---- Version ----

OsVersion Machine::Version() const { return impl_->Version(); }

BOOL Machine::GetVersionExA(OSVERSIONINFOA* info) const {
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    impl_->lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  OsVersion v = Version();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber =
      v.platformId == VER_PLATFORM_WIN32_WINDOWS ? ((v.major << 24) | (v.minor << 16) | v.build) : v.build;
  info->dwPlatformId = v.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::memcpy(info->szCSDVersion, v.csd.c_str(), std::min(v.csd.size(), sizeof info->szCSDVersion - 1));
  return 1;
}

bool Machine::IsWindowsNT() const { return Version().platformId == VER_PLATFORM_WIN32_NT; }
bool Machine::IsWindows95() const { return Version().platformId == VER_PLATFORM_WIN32_WINDOWS; }
bool Machine::HasNewShell() const {
  OsVersion v = Version();
  if (v.platformId == VER_PLATFORM_WIN32_WINDOWS) return true;
  return v.platformId == VER_PLATFORM_WIN32_NT && v.major >= 4;
}

// ---- Programs ----

std::optional<fs::path> Machine::FindProgram(std::string_view program) const {
  if (program.empty()) return std::nullopt;
  std::size_t sep = program.find_last_of("\\/");
  std::string_view file = sep == std::string_view::npos ? program : program.substr(sep + 1);
  std::vector<std::string> names;
  if (file.find('.') == std::string_view::npos) names.push_back(std::string(program) + ".exe");
  names.emplace_back(program);

  auto tryPath = [&](const std::string& windowsPath) -> std::optional<fs::path> {
    Resolution r = impl_->Resolve(windowsPath, Existence::Existing);
    if (r.ok() && IsRegularFile(r.host)) return r.host;
    return std::nullopt;
  };
  const bool hasDir = sep != std::string_view::npos || (program.size() >= 2 && program[1] == ':');
  if (hasDir) {
    for (const std::string& n : names)
      if (auto p = tryPath(n)) return p;
    return std::nullopt;
  }
  std::vector<std::string> dirs;
  if (!impl_->options.applicationDir.empty()) dirs.push_back(impl_->options.applicationDir);
  dirs.push_back(CurrentDirectory());
  dirs.push_back(SystemDirectory());
  dirs.push_back(WindowsDirectory());
  for (const std::string& d : dirs) {
    std::string base = d;
    if (!base.empty() && base.back() != '\\') base += '\\';
    for (const std::string& n : names)
      if (auto p = tryPath(base + n)) return p;
  }
  return std::nullopt;
}

ProgramRun Machine::StartProgram(std::string_view commandLine, int /*showCmd*/, bool wait) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty() || args[0].empty()) throw RuntimeError(errInvalidProcedureCall);
  // Another program may make any names and drive links; what is known of them is not trusted past it.
  impl_->statuses.Forget();
  impl_->entries.Forget();
  impl_->ForgetDriveLinks();
  std::string program = args[0];
  args.erase(args.begin());

  std::size_t sep = program.find_last_of("\\/");
  std::string base = sep == std::string::npos ? program : program.substr(sep + 1);
  ProgramRun run;
  const std::vector<std::pair<std::string, std::string>> prefixEnv = {{"WINEPREFIX", impl_->prefix.string()}};
  std::optional<fs::path> workDir;
  if (Resolution cwd = impl_->Resolve(CurrentDirectory(), Existence::Existing); cwd.ok()) workDir = cwd.host;

  if (text::EqualsNoCase(base, "notepad") || text::EqualsNoCase(base, "notepad.exe")) {
    // Headless there is nothing to show; with a display the desktop's viewer shows the text.
    if (wait) run.exitCode = 0;
    if (args.empty() || !impl_->Env("DISPLAY").has_value() || impl_->Env("DISPLAY")->empty()) return run;
    Resolution r = impl_->Resolve(args[0], Existence::Existing);
    if (!r.ok()) return run;
    auto viewer = impl_->options.textViewer ? impl_->options.textViewer : FindInPath("xdg-open");
    if (!viewer || viewer->empty()) return run;
    HostProcess p = HostProcess::Start(HostCommand{*viewer, {r.host.string()}, workDir, prefixEnv});
    run.pid = p.Pid();
    if (wait) {
      run.exitCode = p.Wait();
    } else {
      p.Detach();
    }
    return run;
  }

  auto host = FindProgram(program);
  if (!host) throw RuntimeError(errFileNotFound);
  HostCommand command{*host, args, workDir, prefixEnv};
  ImageKind kind = ClassifyImage(*host);
  const bool pe = kind == ImageKind::PortableExecutable;
  if (pe) {
    std::optional<fs::path> wine = impl_->options.wineProgram ? impl_->options.wineProgram : FindInPath("wine");
    if (!wine || wine->empty()) throw RuntimeError(errInvalidProcedureCall);
    // Wine reads the hives when its server starts and writes them when it stops.
    SaveRegistry();
    command.program = *wine;
    command.args.insert(command.args.begin(), host->string());
  } else if (kind != ImageKind::Elf && kind != ImageKind::Script) {
    throw RuntimeError(errInvalidProcedureCall);
  }
  HostProcess p = HostProcess::Start(command);
  run.pid = p.Pid();
  if (!wait) {
    p.Detach();
    if (pe) impl_->wineStartedDetached = true;
    return run;
  }
  run.exitCode = p.Wait();
  impl_->statuses.Forget();
  impl_->entries.Forget();
  impl_->ForgetDriveLinks();
  if (pe) {
    fs::path wineserver = command.program.parent_path() / "wineserver";
    if (!IsRegularFile(wineserver)) wineserver = FindInPath("wineserver").value_or(fs::path());
    if (!wineserver.empty()) {
      HostProcess w = HostProcess::Start(HostCommand{wineserver, {"-w"}, std::nullopt, prefixEnv});
      w.Wait();
    }
    impl_->reg.Reload();
  }
  return run;
}

}  // namespace platform::kernel
