// The Wine prefix on the host: where it is, whether Wine's server has it open, and making a minimal new one.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/Environment.h"
#include "platform/registry/Registry.h"

namespace platform::kernel {

// The prefix cannot be used: its Wine server is running (it would overwrite our registry changes when it
// stops), or the directory is no prefix and may not be made one.
class PrefixError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The prefix of WINEPREFIX when set and not empty, else $HOME/.wine (Wine's own default).
std::filesystem::path DefaultPrefixDir(const EnvironmentLookup& environment = HostEnvironment());

// The lock files a running Wine server of this prefix would hold: <dir>/server-<dev>-<inode>/lock with the
// device and inode of the prefix directory in lower-case hex, where <dir> is $TMPDIR (or /tmp) joined with the
// name in the prefix's "wineserver" file (Debian's Wine), and /tmp/.wine-<uid> (upstream Wine). Empty when the
// prefix directory does not exist.
std::vector<std::filesystem::path> ServerLockFiles(const std::filesystem::path& prefixDir);

// True while a Wine server holds one of those lock files (a POSIX record lock, seen with F_GETLK).
bool IsServerRunning(const std::filesystem::path& prefixDir);

// True when the directory looks like a prefix: it has dosdevices/ or system.reg.
bool IsPrefix(const std::filesystem::path& prefixDir);

struct PrefixOptions {
  registry::Arch arch = registry::Arch::Win32;
  std::string userName;  // empty: the user running us
};

// Makes the minimal prefix a later wineboot adopts, when the directory is not a prefix yet:
//   dosdevices/c: -> ../drive_c; drive_c/windows, windows/system32 (and syswow64 in a win64 prefix),
//   Program Files, Program Files/Common Files (and the "(x86)" twins in win64), ProgramData,
//   users/<user>/Temp, the Start Menu's Programs folder and the user's profile folders;
//   system.reg, user.reg and userdef.reg with the values of a fresh Wine prefix that the system relies on
//   (ProgramFilesDir, CommonFilesDir, the NT version, HKCU\Environment TEMP/TMP, the Shell Folders, the
//   profile list).
// Returns false (and changes nothing) when the directory already is a prefix. Throws PrefixError or
// std::system_error when it cannot be made.
bool CreatePrefix(const std::filesystem::path& prefixDir, const PrefixOptions& options = {});

// A failure to make or change the prefix's files, as one sentence about the path at fault: a file standing where a
// directory must be, a directory that cannot be written, or else the path and the system's reason.
std::string DescribePrefixFailure(const std::filesystem::path& prefixDir, const std::filesystem::filesystem_error& e);

// The name of the user running us, as Wine names the user's profile folder.
std::string HostUserName();

}  // namespace platform::kernel
