// Path functions: full names, short and long names, parse-only OpenFile, and the Windows, system and current
// directories.
#include <sys/stat.h>

#include <cstring>

#include "platform/base/Text.h"
#include "platform/kernel/MachineImpl.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// The copy of base supplies the drive, or the server and share, so the result keeps the root the
// caller used while its components are replaced.
std::string JoinWindows(const WindowsPath& base, const std::vector<std::string>& names, bool trailing) {
  WindowsPath p = base;
  p.components = names;
  p.trailingSeparator = trailing;
  return p.ToString();
}

// True for the component that Resolve took to syswow64 for the 32-bit view: the program keeps its own name.
bool IsRedirectedSystemDir(const Resolution& r, std::size_t i) {
  // Compares the name Look chose with the name the program typed. For "C:\windows\system32\x.dll"
  // names[1] is "syswow64" and components[1] is "system32", so index 1 matches. A program that
  // typed "C:\windows\syswow64" gets false and keeps that name as its own.
  return i == 1 && r.windows.drive == 'C' && r.names.size() > 1 && r.names[1] == "syswow64" &&
         text::EqualsNoCase(r.windows.components[1], "system32");
}

}  // namespace

// Works on the text and the current directories alone, so the path need not exist. ParseFullPath
// sets err to ERROR_SUCCESS when it succeeds, so lastError is written on both outcomes.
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
  // Cleared before the other checks, so a failure leaves an empty path and only cBytes and
  // nErrCode filled.
  std::memset(buf, 0, sizeof *buf);
  buf->cBytes = static_cast<BYTE>(sizeof *buf);
  auto fail = [&](LONG e) {
    buf->nErrCode = static_cast<WORD>(e);
    impl_->lastError = static_cast<DWORD>(e);
    return HFILE_ERROR;
  };
  // The style must equal OF_PARSE exactly; the same flag combined with another one is refused.
  if (uStyle != OF_PARSE) return fail(ERROR_INVALID_PARAMETER);
  if (lpFileName == nullptr) return fail(ERROR_INVALID_PARAMETER);
  LONG err = 0;
  auto p = ParseFullPath(lpFileName, impl_->cwd, err);
  if (!p) return fail(err);
  std::string full = p->ToString();
  // The copy below includes the NUL, so a length equal to the array size is already too long: with
  // 128 bytes, 127 characters is the limit.
  if (full.size() >= OFS_MAXPATHNAME) return fail(ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(buf->szPathName, full.c_str(), full.size() + 1);
  // A network path has drive 0 and no letter to ask about, so it is reported as not fixed.
  buf->fFixedDisk = !p->IsUnc() && DriveType(p->drive) == DRIVE_FIXED ? 1 : 0;
  impl_->lastError = ERROR_SUCCESS;
  // No file is opened; 0 only says that the parse succeeded and is not a handle to close.
  return 0;
}

// Starts from the names found on disk, not the typed ones, and shortens each. On failure Resolve
// has already left the reason in lastError.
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
  // The disk names are the long ones, so a component typed as an alias comes back in full.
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
  // A buffer that is too small is not an error here: the result is then the size needed, which
  // exceeds cchBuffer, while a successful copy returns less than cchBuffer.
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
  // A letter without a root is an invalid drive; a root that is no directory means the drive is
  // there but not ready.
  if (!IsLetter(letter) || !DriveRoot(letter)) {
    e = ERROR_INVALID_DRIVE;
  } else if (!impl_->IsDir(*DriveRoot(letter))) {
    e = ERROR_NOT_READY;
  } else {
    impl_->cwd.SetDrive(UpperLetter(letter));
    // Impl::Resolve compares this counter before it reuses a lookup of a relative path. Without
    // the step, "x" would still lead to the old drive.
    ++impl_->directoriesChanged;
  }
  impl_->lastError = static_cast<DWORD>(e);
  return e;
}

LONG Machine::SetDriveDirectory(std::string_view windowsPath) {
  Resolution r = Resolve(windowsPath, Existence::Existing);
  LONG e = r.error;
  // A directory is wanted, so a missing last component counts as a missing path.
  if (e == ERROR_FILE_NOT_FOUND) e = ERROR_PATH_NOT_FOUND;
  // The lookup fills status only in some cases; in the others the host path is examined here.
  if (e == ERROR_SUCCESS && !(r.status ? S_ISDIR(r.status->st_mode) : impl_->IsDir(r.host))) e = ERROR_PATH_NOT_FOUND;
  if (e == ERROR_SUCCESS) {
    // Stores the typed spelling and changes only that drive's entry; the current drive stays as it
    // is.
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
  // The directory is checked and recorded before the drive switches, so a failure changes neither.
  // A network path fails here too, which keeps its drive value 0 away from SetDrive.
  if (SetDriveDirectory(lpPathName) != ERROR_SUCCESS) return 0;
  impl_->cwd.SetDrive(p->drive);
  ++impl_->directoriesChanged;
  return 1;
}

}  // namespace platform::kernel
