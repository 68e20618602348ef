// Path resolution: Windows paths to host paths below their drive, with the lookups kept between calls.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/MachineImpl.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

// Codes without a case of their own become a path or file access error, so each failure still
// gives a runtime error number.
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

Resolution Machine::Impl::Resolve(std::string_view text, Existence existence) const {
  Watches::Batch batch(watches);  // what the watches report is read once for the whole lookup
  // "C:\x" counts as full; "C:x", "\x" and network paths do not, so their kept answers hold only
  // until a current directory or drive changes.
  const bool full =               // a full path: the current directories play no part
      text.size() >= 3 && IsLetter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  // The first character is the existence mode, so one text looked up in two modes has two entries.
  // The text is used as typed, and another spelling of the same path gets its own entry.
  std::string key(1, static_cast<char>('0' + static_cast<int>(existence)));
  key += text;
  if (auto it = keptLookups.find(key); it != keptLookups.end()) {
    const KeptLookup& kept = it->second;
    // The architecture is compared because it decides whether system32 leads to syswow64.
    if (kept.changes == vouchers.changes && kept.arch == reg.Architecture() &&
        (full || kept.directories == directoriesChanged))
      return kept.resolution;
  }
  // Reset just before the lookup, because its value afterwards decides whether this result may be
  // kept.
  vouchers.unwatched = false;
  Resolution r = Look(text, existence);
  if (!vouchers.unwatched) {
    // A full table is emptied as a whole instead of evicting single entries, so its size stays
    // bounded by kKeptLookups.
    if (keptLookups.size() >= kKeptLookups) keptLookups.clear();
    keptLookups.insert_or_assign(std::move(key),
                                 KeptLookup{vouchers.changes, directoriesChanged, reg.Architecture(), r});
  }
  return r;
}

// Does the lookup without the kept results: parse, find the drive root, try the path as written,
// then walk the components. Each step that fails returns with its own error in r.
Resolution Machine::Impl::Look(std::string_view text, Existence existence) const {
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
  // The redirected directory has to take the walk: as written, a real system32 would be found and
  // syswow64 missed. An empty list also skips the shortcut, which reads the last component.
  if (!comps.empty() && !(wow && comps.size() >= 2 && text::EqualsNoCase(comps[0], "windows") &&
                          text::EqualsNoCase(comps[1], "system32"))) {
    if (ResolveAsWritten(*root, existence, r)) return r;
  }
  struct stat rootStatus {};
  bool timesCurrent = true;
  // The shortcut did not give an answer, or was not tried, so the root itself is examined now.
  // This separates a drive that is not ready from a path missing on a good drive.
  if (statuses.Stat(root->native(), rootStatus, true, false, &timesCurrent) != 0 || !S_ISDIR(rootStatus.st_mode)) {
    r.error = ERROR_NOT_READY;
    return r;
  }
  // For "C:\" the loop below does not run, so the root's own status is the status of the result.
  if (comps.empty()) {
    r.status = rootStatus;
    r.statusTimesCurrent = timesCurrent;
  }
  fs::path host = *root;
  bool exists = true;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    const bool last = i + 1 == comps.size();
    const std::string& comp = comps[i];
    // Below a missing directory there is nothing to look up, so the remaining names are taken as
    // typed.
    if (!exists) {
      host /= comp;
      r.names.push_back(comp);
      continue;
    }
    std::optional<std::string> entry;
    std::optional<bool> isDirectory;
    // A 32-bit program's C:\windows\system32 is syswow64 in a win64 prefix.
    if (wow && i == 1 && text::EqualsNoCase(r.names[0], "windows") && text::EqualsNoCase(comp, "system32")) {
      // Without a syswow64 directory entry stays empty, and the ordinary search for system32
      // follows.
      if (IsDir(host / "syswow64")) entry = "syswow64";
    }
    if (!entry) entry = entries.Find(host, comp, &isDirectory);
    if (entry) {
      host /= *entry;
      r.names.push_back(*entry);
      // A file in the middle of a path ends the lookup in every mode. The directory flag is used
      // when the search supplied it; otherwise the host path is checked.
      if (!last && !(isDirectory ? *isDirectory : IsDir(host))) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
      }
      continue;
    }
    // With "C:\a\b.txt" and Existing, a missing b.txt gives ERROR_FILE_NOT_FOUND, but a missing a
    // gives ERROR_PATH_NOT_FOUND below. Only Existence::Any goes on past a missing directory.
    if (existence == Existence::Existing && last) {
      r.error = ERROR_FILE_NOT_FOUND;
      return r;
    }
    if (!last && existence != Existence::Any) {
      r.error = ERROR_PATH_NOT_FOUND;
      return r;
    }
    exists = false;
    // Must come before host is extended, since it takes the directory that exists and the name
    // missing from it. Later components never get here.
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
bool Machine::Impl::ResolveAsWritten(const fs::path& root, Existence existence, Resolution& r) const {
  // Must not be empty: the last component is read without a check.
  const auto& comps = r.windows.components;
  // Joined as text: a path built by appending component by component costs an allocation a component.
  std::string text = root.native();
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    // A root such as "/" already ends in a separator and gets no second one.
    if (text.empty() || text.back() != '/') text += '/';
    text += comps[i];
  }
  // Marks where the directory part ends, so the same string can be cut back later. For root
  // "/p/drive_c" and "a\b.txt" the value is 12, the length of "/p/drive_c/a".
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
  // Only ENOENT says that the name is missing as written. After other errors the walk finds out
  // which component is at fault.
  if (error != ENOENT) return false;
  text.resize(dirLength);
  // The directory may still exist under another letter case or by its alias, which the walk can
  // find.
  if (statuses.Stat(text, st, true, false) != 0 || !S_ISDIR(st.st_mode)) return false;
  const fs::path dir(std::move(text));
  std::optional<bool> isDirectory;
  std::optional<std::string> entry = entries.Find(dir, comps.back(), &isDirectory, /*missingAsWritten=*/true, &st);
  // The directory was found exactly as typed, so its typed names are also its disk names.
  r.names.assign(comps.begin(), comps.end() - 1);
  if (entry) {
    r.names.push_back(*entry);
    r.host = dir / *entry;
    // The status stays unset, because st describes the directory and not this entry. Users of the
    // result have to allow for that.
    r.exists = true;
    return true;
  }
  // True means that the question is answered, not that the path was found; r.error carries the
  // failure.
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

std::optional<std::uint64_t> Machine::ListingStamp(const fs::path& hostDir) const {
  return impl_->listings.Stamp(hostDir);
}

// Puts the outcome in lastError even when the answer comes from the kept lookups, so callers can
// rely on it after each call.
Resolution Machine::Resolve(std::string_view windowsPath, Existence existence) const {
  Resolution r = impl_->Resolve(windowsPath, existence);
  impl_->lastError = static_cast<DWORD>(r.error);
  return r;
}

// Takes over fd: it is passed on for a fixed or RAM disk and closed here for other drives. Callers
// must not use or close it afterwards.
void Machine::KeepDescriptor(char drive, const std::string& hostPath, int fd, bool writable,
                             const struct ::stat& opened) const {
  const UINT type = drive != 0 ? impl_->DriveType(drive) : DRIVE_UNKNOWN;
  if (type != DRIVE_FIXED && type != DRIVE_RAMDISK) {
    if (fd >= 0) ::close(fd);
    return;
  }
  impl_->statuses.KeepDescriptor(hostPath, fd, writable, opened);
}

int Machine::TakeDescriptor(const std::string& hostPath, bool writable) const {
  return impl_->statuses.TakeDescriptor(hostPath, writable);
}

// The variant for callers that want an exception: the Win32 code stays in lastError, and its
// runtime error number is thrown.
fs::path Machine::HostPath(std::string_view windowsPath, Existence existence) const {
  Resolution r = Resolve(windowsPath, existence);
  if (!r.ok()) throw RuntimeError(RuntimeErrorNumberFor(r.error));
  return r.host;
}

std::optional<std::string> Machine::WindowsPathFor(const fs::path& hostPath) const {
  std::error_code ec;
  // Symbolic links are resolved on both sides, so a root reached through a link compares equal to
  // the real directory. The last parts of the path need not exist.
  fs::path target = fs::weakly_canonical(fs::absolute(hostPath), ec);
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  std::size_t bestDepth = 0;
  for (const DriveInfo& d : ListDrives()) {
    fs::path root = fs::weakly_canonical(d.hostRoot, ec);
    if (ec) continue;
    // Compares whole path elements, so "/p/drive_c" is no root of "/p/drive_c2/a".
    auto [rootEnd, targetIt] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (rootEnd != root.end()) continue;
    std::size_t depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    // The deepest root wins. With C at "/p/drive_c" and Z at "/", the file "/p/drive_c/a" has
    // depths 3 and 1 and becomes "C:\a", not "Z:\p\drive_c\a". On equal depth the drive listed
    // first stays.
    if (best && depth <= bestDepth) continue;
    std::string out = std::string(1, d.letter) + ":\\";
    bool first = true;
    for (auto it = targetIt; it != target.end(); ++it) {
      // A trailing slash yields an empty element, which must not add a backslash.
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

}  // namespace platform::kernel
