/*
 * Creates a Wine prefix on disk and tells whether one exists or is in use. CreatePrefix first asks
 * IsPrefix and IsServerRunning, then makes the directories and the link for drive C, and at last
 * fills a new registry and saves it. The registry has a current view that each write depends on,
 * so the order of SetView and the writes matters. IsServerRunning tests the locks on the files
 * that ServerLockFiles names. DescribePrefixFailure turns a file system error into a message about
 * the path at fault.
 */
#include "platform/kernel/Prefix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// Lower case, without prefix or leading zeros, as the server directory's name needs it. Sixteen
// digits and the NUL fit the buffer.
std::string Hex(unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", v);
  return buf;
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const EnvironmentLookup& environment, const char* name, const char* fallback) {
  const std::optional<std::string> v = environment(name);
  return v && !v->empty() ? *v : std::string(fallback);
}

// A POSIX record lock held by another process on the file.
bool IsLockHeld(const fs::path& file) {
  // Read access is enough, since the lock is only asked about and not taken. A file that cannot be
  // opened counts as not locked. Closing the descriptor drops record locks this process itself
  // holds on the file, so do not use this on a file locked here.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  // A write lock conflicts with both read and write locks, so asking for one finds either kind.
  // Length 0 means up to the end of the file, however long it grows.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  // F_GETLK changes the type to F_UNLCK when nothing conflicts; otherwise it describes the lock in
  // the way.
  bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

void SetText(Registry& reg, HKEY root, const char* path, const char* name, const std::string& value,
             DWORD type = REG_SZ) {
  HKEY key = 0;
  if (reg.RegCreateKeyA(root, path, &key) != ERROR_SUCCESS)
    throw PrefixError(std::string("cannot create registry key ") + path);
  // The size counts the terminating NUL, which is stored as part of a registry string.
  LONG rc = reg.RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1));
  // Closed before rc is examined, so the exception below does not leave the key open.
  reg.RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw PrefixError(std::string("cannot set registry value ") + path + "\\" + name);
}

void SetDword(Registry& reg, HKEY root, const char* path, const char* name, DWORD value) {
  HKEY key = 0;
  if (reg.RegCreateKeyA(root, path, &key) != ERROR_SUCCESS)
    throw PrefixError(std::string("cannot create registry key ") + path);
  // Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
  BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                  static_cast<BYTE>(value >> 24)};
  reg.RegSetValueExA(key, name, 0, REG_DWORD, data, 4);
  reg.RegCloseKey(key);
}

constexpr const char* kCurrentVersion = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kNtCurrentVersion = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The user's folders below C:\users\<user>, by their shell folder names.
struct UserFolder {
  const char* name;
  // Used both for the directory made on disk and for the full path in the registry.
  const char* below;  // below the profile
  // The same folder as below, written with the variable; change both together, or the two registry
  // keys will disagree.
  const char* unexpanded;
};
constexpr UserFolder kUserFolders[] = {
    {"AppData", "AppData\\Roaming", "%USERPROFILE%\\AppData\\Roaming"},
    {"Local AppData", "AppData\\Local", "%USERPROFILE%\\AppData\\Local"},
    {"Desktop", "Desktop", "%USERPROFILE%\\Desktop"},
    {"Personal", "Documents", "%USERPROFILE%\\Documents"},
    {"Favorites", "Favorites", "%USERPROFILE%\\Favorites"},
    {"Start Menu", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu",
     "%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {"Programs", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
     "%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {"Startup", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup",
     "%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {"SendTo", "AppData\\Roaming\\Microsoft\\Windows\\SendTo",
     "%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {"Recent", "AppData\\Roaming\\Microsoft\\Windows\\Recent",
     "%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    {"Templates", "AppData\\Roaming\\Microsoft\\Windows\\Templates",
     "%USERPROFILE%\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
};

// A backslash is an ordinary character in a POSIX file name, so the text is split first.
// "users\me\Temp" appended whole would be one directory with backslashes in its name.
fs::path HostBelow(const fs::path& driveC, std::string_view windowsBelowC) {
  fs::path p = driveC;
  std::size_t i = 0;
  while (i < windowsBelowC.size()) {
    std::size_t j = windowsBelowC.find('\\', i);
    if (j == std::string_view::npos) j = windowsBelowC.size();
    // Doubled or leading backslashes give empty parts, which are skipped.
    if (j > i) p /= std::string(windowsBelowC.substr(i, j - i));
    i = j + 1;
  }
  return p;
}

}  // namespace

// Asks the user database for the effective user first, and uses USER only when there is no name
// there. The last resort is "user", so the result is never empty.
std::string HostUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr && *pw->pw_name)
    return pw->pw_name;
  return EnvOr(HostEnvironment(), "USER", "user");
}

// WINEPREFIX is taken as it stands. Otherwise the prefix is ".wine" below HOME, or "/.wine" when
// HOME is unset or empty.
fs::path DefaultPrefixDir(const EnvironmentLookup& environment) {
  if (const std::optional<std::string> p = environment("WINEPREFIX"); p && !p->empty()) return fs::path(*p);
  return fs::path(EnvOr(environment, "HOME", "/")) / ".wine";
}

std::vector<fs::path> ServerLockFiles(const fs::path& prefixDir) {
  std::vector<fs::path> out;
  struct stat st {};
  // The lock's path is built from the device and inode of the prefix directory, so without that
  // directory there is none to name and the list is empty.
  if (::stat(prefixDir.c_str(), &st) != 0) return out;
  // Device 0x801 and inode 0x1f give "server-801-1f". The name follows the directory itself, so
  // two paths to the same prefix lead to the same lock.
  std::string server = "server-" + Hex(static_cast<unsigned long long>(st.st_dev)) + "-" +
                       Hex(static_cast<unsigned long long>(st.st_ino));
  // The first line of this file can name another directory below TMPDIR. The usual place under
  // /tmp is added as well, so both are checked.
  std::ifstream nameFile(prefixDir / "wineserver");
  std::string name;
  if (nameFile && std::getline(nameFile, name)) {
    // Only a plain name: the file must not lead the check elsewhere.
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..")
      out.push_back(fs::path(EnvOr(HostEnvironment(), "TMPDIR", "/tmp")) / name / server / "lock");
  }
  out.push_back(fs::path("/tmp") / (".wine-" + std::to_string(::getuid())) / server / "lock");
  return out;
}

bool IsServerRunning(const fs::path& prefixDir) {
  for (const fs::path& lock : ServerLockFiles(prefixDir))
    if (IsLockHeld(lock)) return true;
  return false;
}

// Either sign is enough. The error code overloads make a missing or unreadable path count as no
// prefix instead of throwing.
bool IsPrefix(const fs::path& prefixDir) {
  std::error_code ec;
  return fs::is_directory(prefixDir / "dosdevices", ec) || fs::is_regular_file(prefixDir / "system.reg", ec);
}

// Returns false and changes nothing when a prefix is already there, and true after making one. The
// running server and the user name are checked before the first write, so those refusals leave the
// disk as it was.
bool CreatePrefix(const fs::path& prefixDir, const PrefixOptions& options) {
  if (IsPrefix(prefixDir)) return false;
  if (IsServerRunning(prefixDir)) throw PrefixError("Wine is running on " + prefixDir.string());
  const bool win64 = options.arch == Arch::Win64;
  const std::string user = options.userName.empty() ? HostUserName() : options.userName;
  // The name becomes one directory below users and one part of a Windows path, so neither kind of
  // separator may occur in it, nor a name that stands for a directory itself.
  if (user.find_first_of("/\\") != std::string::npos || user == "." || user == "..")
    throw PrefixError("unusable user name: " + user);

  fs::create_directories(prefixDir / "dosdevices");
  const fs::path driveC = prefixDir / "drive_c";
  std::error_code ec;
  // The target is relative to dosdevices, so the link still works after the prefix is moved. It
  // may be made before drive_c exists, and a link already there is accepted.
  fs::create_symlink("../drive_c", prefixDir / "dosdevices" / "c:", ec);
  if (ec && ec != std::errc::file_exists) throw std::system_error(ec, "dosdevices/c:");

  // Kept without "C:\", because it serves both for HostBelow and, with the drive put in front, for
  // the registry.
  const std::string profile = "users\\" + user;
  std::vector<std::string> dirs = {
      "windows",     "windows\\system32", "windows\\temp",   "Program Files", "Program Files\\Common Files",
      "ProgramData", "users\\Public",     profile + "\\Temp"};
  if (win64) {
    // syswow64 is where path resolution sends a 32-bit program that asks for system32 in a win64
    // prefix.
    dirs.insert(dirs.end(), {"windows\\syswow64", "Program Files (x86)", "Program Files (x86)\\Common Files"});
  }
  for (const UserFolder& f : kUserFolders) dirs.push_back(profile + "\\" + f.below);
  // Missing parents are made along the way and existing directories are accepted, so the order of
  // the list does not matter.
  for (const std::string& d : dirs) fs::create_directories(HostBelow(driveC, d));

  Registry reg = Registry::Create(prefixDir, options.arch);
  const std::string profileWin = "C:\\" + profile;

  // The machine: both views of a win64 prefix get their own program folders.
  reg.SetView(View::Native);
  SetText(reg, HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "C:\\Program Files");
  SetText(reg, HKEY_LOCAL_MACHINE, kCurrentVersion, "CommonFilesDir", "C:\\Program Files\\Common Files");
  if (win64) {
    SetText(reg, HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir (x86)", "C:\\Program Files (x86)");
    SetText(reg, HKEY_LOCAL_MACHINE, kCurrentVersion, "CommonFilesDir (x86)", "C:\\Program Files (x86)\\Common Files");
    // The same two value names are written again in the 32-bit view, so a 32-bit program that
    // reads ProgramFilesDir gets the (x86) folder. The view must go back to native afterwards, or
    // the values below would be written through the 32-bit one.
    reg.SetView(View::Wow32);
    SetText(reg, HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir", "C:\\Program Files (x86)");
    SetText(reg, HKEY_LOCAL_MACHINE, kCurrentVersion, "CommonFilesDir", "C:\\Program Files (x86)\\Common Files");
    reg.SetView(View::Native);
  }
  // This value and the next three describe one Windows release and have to be changed together.
  SetText(reg, HKEY_LOCAL_MACHINE, kNtCurrentVersion, "CurrentVersion", "6.1");
  SetText(reg, HKEY_LOCAL_MACHINE, kNtCurrentVersion, "CurrentBuildNumber", "7601");
  SetText(reg, HKEY_LOCAL_MACHINE, kNtCurrentVersion, "CSDVersion", "Service Pack 1");
  SetText(reg, HKEY_LOCAL_MACHINE, kNtCurrentVersion, "ProductName", "Microsoft Windows 7");
  SetText(reg, HKEY_LOCAL_MACHINE, kNtCurrentVersion, "SystemRoot", "C:\\windows");
  const std::string profileList = std::string(kNtCurrentVersion) + "\\ProfileList";
  SetText(reg, HKEY_LOCAL_MACHINE, profileList.c_str(), "ProfilesDirectory", "C:\\users", REG_EXPAND_SZ);
  SetText(reg, HKEY_LOCAL_MACHINE, profileList.c_str(), "ProgramData", "C:\\ProgramData", REG_EXPAND_SZ);
  SetText(reg, HKEY_LOCAL_MACHINE, profileList.c_str(), "Public", "C:\\users\\Public", REG_EXPAND_SZ);
  const std::string userProfile = profileList + "\\S-1-5-21-0-0-0-1000";
  // Ties the user's security identifier, the last part of the key, to the profile directory made
  // above.
  SetText(reg, HKEY_LOCAL_MACHINE, userProfile.c_str(), "ProfileImagePath", profileWin);
  SetDword(reg, HKEY_LOCAL_MACHINE, userProfile.c_str(), "Flags", 0);
  const char* sessionEnv = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
  // The variable is stored unexpanded, and REG_EXPAND_SZ tells readers to expand it. With
  // SystemRoot as set above it leads to C:\windows\temp, which was made earlier.
  SetText(reg, HKEY_LOCAL_MACHINE, sessionEnv, "TEMP", "%SystemRoot%\\temp", REG_EXPAND_SZ);
  SetText(reg, HKEY_LOCAL_MACHINE, sessionEnv, "TMP", "%SystemRoot%\\temp", REG_EXPAND_SZ);
  SetText(reg, HKEY_LOCAL_MACHINE, sessionEnv, "windir", "%SystemRoot%", REG_EXPAND_SZ);
  SetText(reg, HKEY_LOCAL_MACHINE, sessionEnv, "OS", "Windows_NT");
  SetText(reg, HKEY_LOCAL_MACHINE, sessionEnv, "ComSpec", "%SystemRoot%\\system32\\cmd.exe", REG_EXPAND_SZ);

  // The user.
  SetText(reg, HKEY_CURRENT_USER, "Environment", "TEMP", profileWin + "\\Temp");
  SetText(reg, HKEY_CURRENT_USER, "Environment", "TMP", profileWin + "\\Temp");
  for (const UserFolder& f : kUserFolders) {
    SetText(reg, HKEY_CURRENT_USER, kShellFolders, f.name, profileWin + "\\" + f.below);
    SetText(reg, HKEY_CURRENT_USER, kUserShellFolders, f.name, f.unexpanded, REG_EXPAND_SZ);
  }
  // The default user's hive gets the same environment keys, as Wine's own fresh prefix has them.
  SetText(reg, HKEY_USERS, ".Default\\Environment", "TEMP", "%USERPROFILE%\\Temp", REG_EXPAND_SZ);
  SetText(reg, HKEY_USERS, ".Default\\Environment", "TMP", "%USERPROFILE%\\Temp", REG_EXPAND_SZ);
  reg.SetView(View::Wow32);
  // An exception from one of the writes above leaves the function before this call.
  reg.Save();
  return true;
}

std::string DescribePrefixFailure(const fs::path& prefixDir, const fs::filesystem_error& e) {
  const std::string prefix = "the prefix " + prefixDir.string();
  // The nearest part of the failing path that exists is the one at fault.
  fs::path at = e.path1().empty() ? prefixDir : e.path1();
  std::error_code ec;
  // Climbs from the failing path to the first part that exists. A dangling link counts as
  // existing, because the link itself is examined. The root is its own parent, which ends the loop
  // there.
  while (!at.empty() && !fs::exists(fs::symlink_status(at, ec)) && at.has_parent_path() && at.parent_path() != at) {
    at = at.parent_path();
  }
  const fs::file_status st = fs::status(at, ec);
  // Tested before the error codes, because it names the cause more exactly: if "/a/b/c" fails and
  // "/a/b" is a file, the message names "/a/b". Links are followed here, so a link to a directory
  // is no fault.
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    return prefix + " cannot be used: " + at.string() + " is a file, not a directory";
  }
  if (e.code() == std::errc::permission_denied || e.code() == std::errc::read_only_file_system ||
      e.code() == std::errc::operation_not_permitted) {
    return prefix + " cannot be written: the directory " + at.string() + " is read-only";
  }
  // Other errors keep the system's own message and the path from the exception, not the part found
  // by climbing.
  return prefix + " cannot be changed: " + e.path1().string() + ": " + e.code().message();
}

}  // namespace platform::kernel
