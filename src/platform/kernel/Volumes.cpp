// Volumes: the drive letters and their links in dosdevices, drive types, disk figures and drive mapping.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/base/Text.h"
#include "platform/kernel/MachineImpl.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// The largest 32-bit signed value. Figures above it are cut down to it, so 10 GB free is reported
// as 2147483647 instead of wrapping.
constexpr LONG kMaxFreeBytes = 2147483647;
constexpr const char* kDrivesKey = "Software\\Wine\\Drives";

bool IsDirectory(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DriveTypeName {
  std::string_view name;
  UINT type;
};
// The type names as the registry holds them under kDrivesKey. MapDrive writes them and DriveType
// reads them back, so both go through this one table.
constexpr DriveTypeName kDriveTypes[] = {
    {"floppy", DRIVE_REMOVABLE}, {"hd", DRIVE_FIXED},        {"network", DRIVE_REMOTE},
    {"cdrom", DRIVE_CDROM},      {"ramdisk", DRIVE_RAMDISK},
};

}  // namespace

std::optional<DiskFigure> StatvfsDiskFigures::Measure(char, const fs::path& hostRoot) {
  struct statvfs st {};
  if (::statvfs(hostRoot.c_str(), &st) != 0) return std::nullopt;
  // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is 0. With 1000 blocks
  // available and a unit of 4096, freeBytes is 4096000.
  std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  DiskFigure f;
  f.freeBytes = static_cast<std::uint64_t>(st.f_bavail) * unit;
  f.totalBytes = static_cast<std::uint64_t>(st.f_blocks) * unit;
  f.allocationUnit = static_cast<std::uint32_t>(unit);
  return f;
}

// Only sets flags; WatchedLinksCurrent acts on them after draining. An overflow sets both, because
// a lost report may have been about these links.
void Machine::Impl::HeardOfDriveLinks(const struct inotify_event& event) const {
  if (event.mask & IN_Q_OVERFLOW) {
    driveLinksChanged = driveWatchLost = true;
  } else if (driveWatch >= 0 && event.wd == driveWatch && (event.mask & (kDriveLinkReports | IN_IGNORED))) {
    driveLinksChanged = true;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) driveWatchLost = true;
  }
}

// True while the watch vouches for the links kept; a change seen forgets them.
bool Machine::Impl::WatchedLinksCurrent(const fs::path& dosdevices) const {
  if (driveWatchUnavailable || !watches.Ready()) return false;  // look at the directory each time
  if (driveWatch < 0) {
    driveWatch = watches.Add(dosdevices, kDriveLinkReports);
    if (driveWatch < 0) {
      driveWatchUnavailable = true;  // no directory yet, or no watch to be had
      return false;
    }
    driveLinksChanged = driveWatchLost = false;
    // Links read before the watch existed are not covered by it, so they are dropped once it is in
    // place and read again under it.
    ForgetDriveLinks();
    driveLinks.trusted = true;
    return true;
  }
  // Reports already queued must reach the flags before the flags are tested; otherwise a link
  // changed just before this call would still be answered from memory.
  watches.Drain();
  if (driveLinksChanged) ForgetDriveLinks();
  driveLinksChanged = false;
  if (driveWatchLost) {  // the directory went away or reports were lost: a new watch next time
    // This call answers false, so the caller looks at the directory itself; with driveWatch back
    // at -1, the next call adds a new watch.
    watches.Remove(driveWatch, kDriveLinkReports);
    driveWatch = -1;
    driveWatchLost = false;
    return false;
  }
  driveLinks.trusted = true;
  return true;
}

std::optional<fs::path> Machine::Impl::DriveRoot(char letter) const {
  // Hands out a copy, because the pointer may lead into scratch, which ends with this call, or
  // into the cache, which a later change empties.
  std::optional<fs::path> scratch;
  const fs::path* root = DriveRootOf(letter, scratch);
  return root != nullptr ? std::optional<fs::path>(*root) : std::nullopt;
}

// The pointer returned leads either into the cache or into the caller's scratch, so it must not be
// used after the links are forgotten or scratch is gone. It is null for a character that is no
// letter and for a drive without a link.
const fs::path* Machine::Impl::DriveRootOf(char letter, std::optional<fs::path>& scratch) const {
  if (!IsLetter(letter)) return nullptr;
  const fs::path& dosdevices = dosdevicesDir;
  DriveLinkCache& cache = driveLinks;
  if (!WatchedLinksCurrent(dosdevices)) {
    vouchers.unwatched = true;
    auto ds = DirectoryStat::Of(dosdevices);
    // Adding, removing or renaming a link moves the directory's mtime, so the same directory with
    // the same mtime still has the links kept.
    const bool same =
        ds && cache.dosdevices && cache.dosdevices->SameDirectory(*ds) && SameTime(cache.dosdevices->mtime, ds->mtime);
    if (!same) ForgetDriveLinks();
    if (ds && !cache.trusted) {
      // Nothing is kept from a time the directory was not quiet yet, so becoming trusted starts empty.
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      cache.dosdevices = *ds;
      // Time stamps are coarse: a second change within the same tick would leave mtime as it is
      // and pass the comparison above unseen. Hence links are kept only when the directory was
      // quiet.
      cache.trusted = QuietSince(ds->mtime, now);
    }
  }
  // 'c' and 'C' both give slot 2. An empty slot means the link was not read yet; a slot holding an
  // empty value means it was read and there is none, so missing drives are remembered too.
  auto& slot = cache.roots[UpperLetter(letter) - 'A'];
  if (cache.trusted && slot) return *slot ? &**slot : nullptr;
  scratch = ReadDriveLink(dosdevices, letter);
  if (!cache.trusted) return scratch ? &*scratch : nullptr;
  // scratch is moved from here, so the result must point into the slot.
  slot = std::move(scratch);
  return *slot ? &**slot : nullptr;
}

std::optional<fs::path> Machine::Impl::ReadDriveLink(const fs::path& dosdevices, char letter) {
  // Adding 32 turns 'C' (67) into 'c' (99). The lower-case link is tried first and wins when both
  // exist.
  for (char c : {static_cast<char>(UpperLetter(letter) + 32), UpperLetter(letter)}) {
    fs::path link = dosdevices / (std::string(1, c) + ":");
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    // A relative target counts from the directory holding the link: ../drive_c in /p/dosdevices
    // becomes /p/drive_c. The tidying is purely textual and resolves no further links.
    if (target.is_relative()) target = dosdevices / target;
    return target.lexically_normal();
  }
  return std::nullopt;
}

UINT Machine::Impl::DriveType(char letter) const {
  Watches::Batch batch(watches);
  auto root = DriveRoot(letter);
  // A link that leads to no directory counts as no drive, whatever type the registry gives it.
  if (!root || !IsDir(*root)) return DRIVE_NO_ROOT_DIR;
  auto value = DriveTypeValue(letter);
  if (value) {
    for (const DriveTypeName& t : kDriveTypes)
      if (text::EqualsNoCase(t.name, *value)) return t.type;
  }
  // Reached when the registry names no type or one that is not in the table.
  return DRIVE_FIXED;
}

std::optional<std::string> Machine::Impl::DriveTypeValue(char letter) const {
  // The names kept hold for one registry revision only; a different one drops them for all
  // letters.
  if (driveTypesRevision != reg.Revision()) {
    for (auto& n : driveTypeNames) n.reset();
    driveTypesRevision = reg.Revision();
  }
  auto& slot = driveTypeNames[UpperLetter(letter) - 'A'];
  // A value found missing is kept as well, so the registry is not asked again until its revision
  // changes.
  if (!slot) {
    std::string name = std::string(1, static_cast<char>(UpperLetter(letter) + 32)) + ":";
    slot = Native([&] { return QueryString(HKEY_LOCAL_MACHINE, kDrivesKey, name.c_str()); });
  }
  return *slot;
}

std::optional<fs::path> Machine::DriveRoot(char letter) const { return impl_->DriveRoot(letter); }

UINT Machine::DriveType(char letter) const { return impl_->DriveType(letter); }

DWORD Machine::VolumeSerialNumber(char letter) const {
  const auto root = DriveRoot(letter);
  if (!root) return 0;
  char text[64] = {};
  if (const int fd = ::open((*root / ".windows-serial").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // At most 63 bytes are read, which leaves room for the terminator; a failed read gives an
    // empty text and so a serial of 0.
    text[n > 0 ? n : 0] = '\0';
  }
  const unsigned long long serial = std::strtoull(text, nullptr, 16);
  // The text is read as hexadecimal up to the first other character, so "12AB34CD" and a line end
  // give 0x12AB34CD. Larger values are cut to 32 bits' maximum, and 0 counts as no serial.
  if (serial != 0) return static_cast<DWORD>(std::min<unsigned long long>(serial, 0xFFFFFFFFULL));
  // Without a serial of its own the drive gets one from its letter: 'C' is 0x43, which gives
  // 0x43000000.
  return static_cast<DWORD>(std::toupper(static_cast<unsigned char>(letter))) << 24;
}

UINT Machine::GetDriveTypeA(const char* root) const {
  if (root == nullptr) return DriveType(impl_->cwd.Drive());
  // Only a bare root is accepted: "D:", "D:\" or "D:/". A longer path such as "D:\dir" gives
  // DRIVE_NO_ROOT_DIR.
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
    // A drive whose link leads nowhere is listed too, with type DRIVE_NO_ROOT_DIR.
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
  // All checks come before this, so a refused call leaves the old mapping alone. Links of either
  // case must go first, since create_symlink throws when the name exists.
  UnmapDrive(letter);
  fs::create_symlink(fs::absolute(hostDir).lexically_normal(),
                     impl_->prefix / "dosdevices" / (std::string(1, lower) + ":"));
  impl_->ForgetDriveLinks();
  impl_->Native([&] {
    HKEY key = 0;
    if (impl_->reg.RegCreateKeyA(HKEY_LOCAL_MACHINE, kDrivesKey, &key) == ERROR_SUCCESS) {
      std::string name = std::string(1, lower) + ":";
      // The size of a REG_SZ value includes its terminator: "cdrom" is written as 6 bytes.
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
    // Only a symbolic link is removed; a real file or directory of that name stays.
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
    // What follows the colon is not looked at, so "D:\dir" is answered for drive D.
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
  // A unit of 4096 is shown as 8 sectors of 512 bytes; one that 512 does not divide, such as 1000,
  // as a single sector of that size.
  DWORD bytesPerSector = unit % 512 == 0 ? 512 : unit;
  auto clusters = [&](std::uint64_t bytes) {
    // The bytes are capped before the division, so clusters times unit stays within a signed
    // 32-bit number: with a unit of 4096 the count is at most 524287.
    return static_cast<DWORD>(std::min<std::uint64_t>(bytes, kMaxFreeBytes) / unit);
  };
  if (lpSectorsPerCluster) *lpSectorsPerCluster = unit / bytesPerSector;
  if (lpBytesPerSector) *lpBytesPerSector = bytesPerSector;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clusters(f->freeBytes);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clusters(f->totalBytes);
  impl_->lastError = ERROR_SUCCESS;
  return 1;
}

}  // namespace platform::kernel
