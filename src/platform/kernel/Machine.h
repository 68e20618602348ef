// The target machine: one Wine prefix seen as the Windows computer a 32-bit Windows program runs on.
//
// A Machine owns the prefix's registry, its drives (the dosdevices/<letter>: links), the process's current drive
// and per-drive current directories, and the kernel services the installer calls with Windows paths. It is
// the only bridge from a Windows path to a host path, and it guarantees that a Windows path never leaves the
// directory its drive letter names: ".." is taken lexically and stops at the drive root, components are real
// entries of the directories below it (or, for a path being created, the names given), and network paths
// (\\server\share) never resolve. Symbolic links that the user placed inside a drive are followed, as Wine
// follows them; a Windows path cannot create one. Nothing is global: tests make as many machines as they like.
//
// Names are matched without case (and by their short aliases). To keep that cheap the machine keeps what it
// learnt of the host: the status of the paths it looked at (StatusCache.h), an index of each directory's names
// (EntryIndex.h), the drive links it read and the answers of recent lookups (MachineImpl.h); each states there the
// rule by which it stays true and what it cannot see. In short: where the host can watch directories (inotify),
// any change another program makes is seen by the next call; without watches a name made by another program in a
// large directory may take a second to be seen. Starting a program forgets what is kept.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Environment.h"
#include "platform/base/WinTypes.h"
#include "platform/kernel/Paths.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/PrefixLock.h"
#include "platform/kernel/Profile.h"
#include "platform/registry/Registry.h"

namespace platform::kernel {

// GetDriveTypeA's answers.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// OpenFile, parse-only style.
using HFILE = int;
inline constexpr HFILE HFILE_ERROR = -1;
inline constexpr UINT OF_PARSE = 0x0100;
inline constexpr std::size_t OFS_MAXPATHNAME = 128;
struct OFSTRUCT {
  BYTE cBytes;      // size of the structure
  BYTE fFixedDisk;  // non-zero when the file is on a fixed disk
  WORD nErrCode;    // the error when the call fails
  WORD Reserved1;
  WORD Reserved2;
  char szPathName[OFS_MAXPATHNAME];  // the full path
};

// GetVersionExA.
inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};

struct OsVersion {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  std::string csd;
};
// The version Wine reports for one of its version names ("win95", "nt40", "win7", ...), or nothing for a name
// it does not know.
std::optional<OsVersion> VersionForWineName(std::string_view name);

// Free space and allocation unit of a drive.
struct DiskFigure {
  std::uint64_t freeBytes = 0;  // available to us
  std::uint64_t totalBytes = 0;
  std::uint32_t allocationUnit = 0;  // bytes
};
// Where a machine's disk figures come from: statvfs by default; tests give any drive any figures.
class DiskFigures {
 public:
  virtual ~DiskFigures() = default;
  // Nothing when the drive cannot be measured.
  virtual std::optional<DiskFigure> Measure(char drive, const std::filesystem::path& hostRoot) = 0;
};
class StatvfsDiskFigures final : public DiskFigures {
 public:
  std::optional<DiskFigure> Measure(char drive, const std::filesystem::path& hostRoot) override;
};

struct MachineOptions {
  // Make a minimal prefix (of this architecture) when the directory is not a prefix yet; otherwise opening such
  // a directory fails.
  bool createIfMissing = false;
  registry::Arch newPrefixArch = registry::Arch::Win32;
  std::string userName;                      // empty: the user running us
  EnvironmentLookup environment;             // empty: the host's (platform::HostEnvironment)
  std::shared_ptr<DiskFigures> diskFigures;  // empty: statvfs
  // Host program that runs Windows programs: nothing = "wine" from PATH; an empty path = no Wine.
  std::optional<std::filesystem::path> wineProgram;
  // Host program that shows a text file when there is a display: nothing = "xdg-open" from PATH.
  std::optional<std::filesystem::path> textViewer;
  // Windows directory searched first for programs started by name (the starting program's own directory).
  std::string applicationDir;
  // False: no directory is watched, and what is kept is checked against the file system as on a host that has
  // no watches to give (out of them, or without inotify).
  bool watchDirectories = true;
  // The lock of the run this machine belongs to (PrefixLock.h), handed on to the host programs stored in the
  // prefix that it starts (a removal utility placed in C:\windows runs as part of the run). Wine's programs and
  // host tools such as the text viewer do not get it: they may outlive the run. Not owned; outlives the machine.
  const PrefixLock* prefixLock = nullptr;
  // Open even while a Wine server has the prefix: the hives are read as they are on disk, and SaveRegistry still
  // refuses. For work that may have to be done on such a prefix when it needs no registry change.
  bool evenWhileWineRuns = false;
};

enum class Existence {
  Existing,      // every component must exist
  ParentExists,  // all but the last (a file or directory about to be made)
  Any,           // any trailing run may be missing (a path about to be made level by level)
};

// A host path as a lookup hands it out: its text, made into a std::filesystem::path only where one is asked for
// (a path object splits itself into components when made, and most lookups are only opened or compared).
class HostPathText {
 public:
  HostPathText() = default;
  HostPathText(std::string text) : text_(std::move(text)) {}                       // NOLINT: a host path is its text
  HostPathText(const std::filesystem::path& p) : text_(p.native()) {}              // NOLINT
  operator std::filesystem::path() const { return std::filesystem::path(text_); }  // NOLINT

  const std::string& native() const { return text_; }
  const std::string& string() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }
  std::filesystem::path parent_path() const { return std::filesystem::path(text_).parent_path(); }
  std::filesystem::path filename() const { return std::filesystem::path(text_).filename(); }

  friend std::filesystem::path operator/(const HostPathText& a, const std::filesystem::path& b) {
    return std::filesystem::path(a.text_) / b;
  }
  friend bool operator==(const HostPathText& a, const HostPathText& b) {
    return a.text_ == b.text_ || std::filesystem::path(a.text_) == std::filesystem::path(b.text_);
  }
  friend bool operator==(const HostPathText& a, const std::filesystem::path& b) {
    return a.text_ == b.native() || std::filesystem::path(a.text_) == b;
  }
  friend std::ostream& operator<<(std::ostream& out, const HostPathText& p) {
    return out << std::filesystem::path(p.text_);
  }

 private:
  std::string text_;
};

struct Resolution {
  LONG error = ERROR_SUCCESS;  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE (no such
                               // drive), ERROR_NOT_READY (its root is missing), ERROR_BAD_NETPATH (network
                               // path), ERROR_INVALID_NAME
  HostPathText host;
  bool exists = false;             // the whole path exists
  WindowsPath windows;             // the full path as parsed
  std::vector<std::string> names;  // the host entry names of the components (given names where missing)
  // What a stat of host gave on the way, when the lookup made one (links followed): it saves the caller a
  // second look at what was just looked at. Its kind, identity and mode are current; its times and size only
  // when statusTimesCurrent is set (a directory whose names changed since it was looked at has older ones).
  std::optional<struct ::stat> status;
  bool statusTimesCurrent = true;
  bool ok() const { return error == ERROR_SUCCESS; }
};

// Run-time error number for a Win32 error of a file operation (53, 76, 68, 71, 52, 75, 61, 58).
int RuntimeErrorNumberFor(LONG win32Error);

struct DriveInfo {
  char letter = 0;  // 'A'..'Z'
  UINT type = DRIVE_NO_ROOT_DIR;
  std::filesystem::path hostRoot;
};

struct ProgramRun {
  pid_t pid = 0;                // 0 for a built-in stand-in
  std::optional<int> exitCode;  // set when waited for
};

class Machine {
 public:
  // Opens the prefix. Throws PrefixError when Wine's server is running on it (before anything is written) or
  // when it is no prefix and options.createIfMissing is false; registry::HiveError for unreadable hives.
  static Machine Open(const std::filesystem::path& prefixDir, MachineOptions options = {});
  // The prefix of WINEPREFIX (default ~/.wine), as host tools pick it.
  static Machine OpenDefault(MachineOptions options = {});

  Machine(Machine&&) noexcept;
  Machine& operator=(Machine&&) noexcept;
  ~Machine();

  const std::filesystem::path& PrefixDir() const;
  registry::Registry& Reg();
  const registry::Registry& Reg() const;
  registry::Arch Architecture() const;
  // Writes the changed hives. Throws PrefixError when a Wine server has the prefix open meanwhile (it would
  // overwrite them), std::system_error when writing fails.
  void SaveRegistry();
  void ReloadRegistry();

  // The last error of the Win32-style calls below (GetLastError).
  DWORD GetLastError() const;

  // ---- Drives ----
  // Host directory a drive letter names (the link target, made absolute), or nothing without a link.
  std::optional<std::filesystem::path> DriveRoot(char letter) const;
  // lpRootPathName "C:\", "C:" or null (the current drive). Anything else, or a drive whose root is missing,
  // is DRIVE_NO_ROOT_DIR.
  UINT GetDriveTypeA(const char* lpRootPathName) const;
  UINT DriveType(char letter) const;
  // The volume serial number Wine gives a drive: the hexadecimal number in the file .windows-serial at its root
  // (read as strtoul reads it, at most 0xFFFFFFFF), else the drive letter in the top byte. 0 without a root.
  DWORD VolumeSerialNumber(char letter) const;
  std::vector<DriveInfo> ListDrives() const;
  // Links the letter to hostDir (an existing directory) and records its type; an existing link of that letter
  // is replaced. The type is stored in the registry (saved with the next SaveRegistry).
  // Throws PrefixError for a bad letter, a missing directory, or C:.
  void MapDrive(char letter, const std::filesystem::path& hostDir, UINT type = DRIVE_FIXED);
  void UnmapDrive(char letter);

  // ---- Paths ----
  Resolution Resolve(std::string_view windowsPath, Existence existence = Existence::Existing) const;
  // A number that stays the same while nothing in the host directory changes: no entry made, removed or renamed,
  // no entry's attributes or the directory's own changed (the directory is watched from the first call on).
  // Nothing where the host cannot watch it. A listing read after a call is still current while the number is.
  std::optional<std::uint64_t> ListingStamp(const std::filesystem::path& hostDir) const;
  // The host path, or RuntimeError with the run time's number.
  std::filesystem::path HostPath(std::string_view windowsPath, Existence existence = Existence::Existing) const;
  // A descriptor closed by its user may be kept open and handed out again for the same host path instead of a new
  // open, while the kept status of the path vouches that it still names that file (StatusCache.h). Keep takes
  // over fd (opened: its fstat), a file of the drive letter given, and may close it at once: only files of fixed
  // and RAM drives are kept, since an open file keeps a removable disk from being taken out. Take gives a
  // descriptor opened for writing or only for reading as asked (its offset wherever its last user left it), or -1.
  void KeepDescriptor(char drive, const std::string& hostPath, int fd, bool writable,
                      const struct ::stat& opened) const;
  int TakeDescriptor(const std::string& hostPath, bool writable) const;
  // The Windows path of a host path that lies below a drive (the deepest drive root containing it).
  std::optional<std::string> WindowsPathFor(const std::filesystem::path& hostPath) const;
  // Full path of a text without touching the disk (GetFullPathNameA), or nothing (GetLastError tells why).
  std::optional<std::string> FullPathName(std::string_view text) const;
  // Parse-only OpenFile: fills the structure and returns 0, or HFILE_ERROR with nErrCode set. Other styles
  // than OF_PARSE are not offered and fail with ERROR_INVALID_PARAMETER.
  HFILE OpenFile(const char* lpFileName, OFSTRUCT* lpReOpenBuff, UINT uStyle);

  // Short and long forms of an existing path. Return the length copied (without NUL), the size needed (with
  // NUL) when the buffer is too small, or 0 on failure (GetLastError).
  DWORD GetShortPathNameA(const char* lpszLongPath, char* lpszShortPath, DWORD cchBuffer);
  DWORD GetLongPathNameA(const char* lpszShortPath, char* lpszLongPath, DWORD cchBuffer);
  std::optional<std::string> ShortPath(std::string_view path) const;
  std::optional<std::string> LongPath(std::string_view path) const;

  // ---- Windows, system and current directories ----
  // "C:\windows" and "C:\windows\system32" (the 32-bit view, also in a win64 prefix). Windows buffer rules.
  UINT GetWindowsDirectoryA(char* lpBuffer, UINT uSize) const;
  UINT GetSystemDirectoryA(char* lpBuffer, UINT uSize) const;
  std::string WindowsDirectory() const;
  std::string SystemDirectory() const;

  char CurrentDrive() const;
  // "C:\windows"; a root has its backslash.
  std::string CurrentDirectory() const;
  std::string CurrentDirectoryOf(char letter) const;
  // The drive must have a root: ERROR_INVALID_DRIVE / ERROR_NOT_READY otherwise.
  LONG SetCurrentDrive(char letter);
  // Makes an existing directory the current one of its drive, without changing the current drive.
  LONG SetDriveDirectory(std::string_view windowsPath);
  // SetCurrentDirectoryA: the directory and its drive become current.
  BOOL SetCurrentDirectoryA(const char* lpPathName);

  // ---- Process and environment ----
  DWORD GetCurrentProcessId() const;
  // TMP and TEMP are what a Windows process in the prefix sees (HKCU\Environment, %VAR% expanded) unless our own
  // environment has a Windows-style value (drive letter or network path); other names come from the Windows
  // environment of the prefix, then from ours. Windows buffer rules; 0 and ERROR_ENVVAR_NOT_FOUND when unset.
  DWORD GetEnvironmentVariableA(const char* lpName, char* lpBuffer, DWORD nSize);
  std::optional<std::string> EnvironmentVariable(std::string_view name) const;
  // %NAME% replaced by the Windows environment's value; unknown names stay as written.
  std::string ExpandEnvironmentStrings(std::string_view text) const;

  // ---- Profile files ----
  // GetPrivateProfileStringA over a Windows path (a bare file name is looked for in the Windows directory), with
  // the rules of ProfileCache. A file that does not resolve is a missing file: the default is returned. The
  // parsed files are kept for the machine's lifetime and re-read when they change, so a walk of N keys is O(N).
  DWORD GetPrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                                 char* lpReturnedString, DWORD nSize, const char* lpFileName);

  // ---- Disk figures ----
  // Free bytes (capped at 2,147,483,647) and the allocation unit of a drive, or nothing.
  std::optional<LONG> DiskFreeBytes(char letter) const;
  std::optional<LONG> AllocationUnit(char letter) const;
  // Sizes as a Windows 95 reports them: cluster counts such that no figure exceeds 2 GB.
  BOOL GetDiskFreeSpaceA(const char* lpRootPathName, DWORD* lpSectorsPerCluster, DWORD* lpBytesPerSector,
                         DWORD* lpNumberOfFreeClusters, DWORD* lpTotalNumberOfClusters);

  // ---- Windows version and shell ----
  // From the Version value of HKCU\Software\Wine, else the NT version of the registry.
  OsVersion Version() const;
  BOOL GetVersionExA(OSVERSIONINFOA* info) const;
  bool IsWindowsNT() const;
  bool IsWindows95() const;
  // Explorer's shell: the Windows 95 family and NT 4.0 and later.
  bool HasNewShell() const;

  // ---- Starting programs ----
  // Splits the command line by the Windows rules, finds the program (a path as given, relative to the current
  // directory; a bare name in the application, current, system and Windows directories; ".exe" tried first
  // when it has no extension) and starts it by its kind: ELF or "#!" natively, PE through Wine (hives saved
  // first and, after waiting for it and its server, read again), "notepad" by the built-in viewer. showCmd is
  // a hint the host cannot honour. RuntimeError 53 when not found, 5 when it cannot be started.
  ProgramRun StartProgram(std::string_view commandLine, int showCmd, bool wait);
  // The host file a program name would start, or nothing.
  std::optional<std::filesystem::path> FindProgram(std::string_view program) const;
  // The host program that runs Windows programs, as the options name it: nothing = "wine" from PATH, an empty
  // path = no Wine.
  const std::optional<std::filesystem::path>& WineProgram() const;

 private:
  struct Impl;
  explicit Machine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::kernel
