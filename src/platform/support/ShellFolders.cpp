/*
 * Turns group names and link titles into folders and .lnk files below the user's Programs folder
 * and keeps the desktop menu entries in step. The class methods go through GroupPath, which checks
 * the group name, finds the Programs folder and bounds the path length. CreateLink then finds the
 * program, has its target described, lays the caller's texts over that description, writes the
 * file and adds the menu entry last. RemoveLink deletes the file first and its menu entry second.
 * The Programs folder is looked up in the registry on each call, not cached.
 */
#include "platform/support/ShellFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/support/ShellLink.h"

namespace platform::support {
namespace {

constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr std::size_t kMaxPath = 260;  // with the terminating zero
// Counted in UTF-16 units, as kMaxPath is, not in UTF-8 bytes.
constexpr std::size_t kMaxComponent = 255;

// The text before the first dot decides, so "nul.tar.gz" is tested as "NUL" and refused. "COM10"
// has five characters and "COM0" is outside 1 to 9, so both are ordinary names.
bool IsDeviceName(std::string_view name) {
  // CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with or without an extension, and with trailing blanks.
  std::string base = text::ToUpper(name.substr(0, name.find('.')));
  base = std::string(text::TrimTrailingBlanks(base));
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// Asks twice: first for type and size, then for the data. A missing key, a missing value or one
// that is not text gives nothing, while a stored empty text gives an empty string.
std::optional<std::string> QueryText(registry::Registry& reg, const char* key, const char* name) {
  registry::HKEY h = 0;
  if (reg.RegOpenKeyA(registry::HKEY_CURRENT_USER, key, &h) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::string> out;
  if (reg.RegQueryValueExA(h, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == registry::REG_SZ || type == registry::REG_EXPAND_SZ)) {
    std::string data(size, '\0');
    if (reg.RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
      // The second call reports the size again, and the text is only ever shortened to it. Stored
      // terminating zeros are then dropped, since they would otherwise end up inside joined paths.
      data.resize(std::min<std::size_t>(size, data.size()));
      while (!data.empty() && data.back() == '\0') data.pop_back();
      out = std::move(data);
    }
  }
  reg.RegCloseKey(h);
  return out;
}

// Makes every missing directory of a Windows path, level by level.
bool MakeDirectories(const kernel::Machine& machine, std::string_view windowsPath) {
  // Existence::Any lets a path resolve although parts of it are missing; those parts are what is
  // made below.
  const kernel::Resolution where = machine.Resolve(windowsPath, kernel::Existence::Any);
  if (!where.ok()) return false;
  // A file already standing at the path is a failure, not a directory to reuse.
  if (where.exists) return where.status ? S_ISDIR(where.status->st_mode) : true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(where.host), ec);
  // Success is judged by looking at the disk, because create_directories also returns false when
  // there was nothing left to make.
  return !ec && std::filesystem::is_directory(std::filesystem::path(where.host), ec);
}

std::string Join(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (!out.empty() && out.back() != '\\') out += '\\';
  out += name;
  return out;
}

// A bare program name that the search path does not find yet is linked in the system directory: a prefix made
// without Wine gets the shell's own programs (notepad, winhlp32) there when Wine first boots it.
std::optional<std::string> SystemProgramPath(const kernel::Machine& machine, std::string_view program) {
  // Accepts bare names only and does not check that the file exists: "notepad" becomes notepad.exe
  // in the system directory, while "app.com" keeps its extension.
  const std::string name(text::TrimBlanks(program));
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  return Join(machine.SystemDirectory(), name.find('.') == std::string::npos ? name + ".exe" : name);
}

}  // namespace

bool fIsValidShellName(std::string_view name) {
  if (name.empty()) return false;
  // The byte must be unsigned: as a signed char, the bytes of a non-ASCII UTF-8 character would be
  // negative and fail the control character test.
  for (unsigned char c : name) {
    if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  // This also refuses "." and "..", which would otherwise name the folder itself or its parent.
  if (name.back() == '.' || name.back() == ' ') return false;
  // 200 letters "é" are 400 bytes in UTF-8 but 200 units here, so they pass.
  if (text::Utf8ToUtf16(name).size() > kMaxComponent) return false;
  return !IsDeviceName(name);
}

std::optional<std::string> ProgramsFolder(kernel::Machine& machine) {
  auto& reg = machine.Reg();
  std::optional<std::string> folder = QueryText(reg, kShellFoldersKey, "Programs");
  // Trailing backslashes go, but a text of three characters is left alone so that a root such as
  // "C:\" keeps its own.
  if (folder) {
    while (folder->size() > 3 && folder->back() == '\\') folder->pop_back();
  } else {
    const auto profile = machine.EnvironmentVariable("USERPROFILE");
    if (!profile) return std::nullopt;
    folder = Join(*profile, "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    registry::HKEY h = 0;
    if (reg.RegCreateKeyA(registry::HKEY_CURRENT_USER, kShellFoldersKey, &h) == ERROR_SUCCESS) {
      // The size includes the terminating zero. A failure to record the value does not stop the
      // folder from being used.
      reg.RegSetValueExA(h, "Programs", 0, registry::REG_SZ, reinterpret_cast<const BYTE*>(folder->c_str()),
                         static_cast<DWORD>(folder->size() + 1));
      reg.RegCloseKey(h);
    }
  }
  if (!MakeDirectories(machine, *folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> SearchProgram(const kernel::Machine& machine, std::string_view program) {
  // Windows file names end in neither blanks nor dots: "C:\app\prog.exe " names prog.exe.
  const std::string name(text::TrimBlanks(program));
  if (name.empty()) return std::nullopt;
  const auto host = machine.FindProgram(name);
  if (!host) return std::nullopt;
  struct stat st {};
  // A directory that matches the name is not a program.
  if (::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return machine.WindowsPathFor(*host);
}

ShellFolders::ShellFolders(kernel::Machine& machine, DesktopMenuOptions menus)
    : machine_(machine), menus_(std::move(menus)) {}

std::optional<std::string> ShellFolders::GroupPath(std::string_view group) {
  // An empty group stands for Programs itself here; CreateGroup refuses it beforehand.
  if (!group.empty() && !fIsValidShellName(group)) return std::nullopt;
  auto programs = ProgramsFolder(machine_);
  if (!programs) return std::nullopt;
  std::string path = group.empty() ? *programs : Join(*programs, group);
  // The limit includes the terminating zero, so the longest path allowed is 259 units.
  if (text::Utf8ToUtf16(path).size() >= kMaxPath) return std::nullopt;
  return path;
}

bool ShellFolders::CreateGroup(std::string_view group) {
  if (group.empty()) return false;
  auto path = GroupPath(group);
  return path && MakeDirectories(machine_, *path);
}

bool ShellFolders::CreateLink(const ShellLinkRequest& request) {
  if (!fIsValidShellName(request.strTitle)) return false;
  auto folder = GroupPath(request.strGroup);
  if (!folder) return false;
  const std::string linkPath = Join(*folder, request.strTitle + ".lnk");
  // Checked again because the title and ".lnk" were added after GroupPath measured the folder.
  if (text::Utf8ToUtf16(linkPath).size() >= kMaxPath) return false;
  auto program = SearchProgram(machine_, request.strProgram);
  // A name with a backslash, slash or colon gets nothing from this fallback, so a program given
  // with a directory must exist.
  if (!program) program = SystemProgramPath(machine_, request.strProgram);
  if (!program) return false;
  auto link = DescribeShellLinkTarget(machine_, *program);
  if (!link) return false;
  link->strDescription = request.strDescription;
  link->strArguments = request.strArguments;
  link->strWorkingDir = request.strWorkingDir;
  link->strIconLocation = request.strIconLocation;
  link->iconIndex = request.iconIndex;
  // The group's folder is made only now, so a bad title or an unknown program leaves no empty
  // group behind.
  if (!MakeDirectories(machine_, *folder) || !WriteShellLinkFile(machine_, linkPath, *link)) return false;

  // Below the Start Menu: the menu entries, as Wine's shell adds them for every link it saves there.
  DesktopMenuLink entry;
  entry.strLinkPath = linkPath;
  entry.menuPath = {"Programs"};
  if (!request.strGroup.empty()) entry.menuPath.push_back(request.strGroup);
  entry.strTitle = request.strTitle;
  entry.strDescription = request.strDescription;
  entry.strTarget = link->strTarget;
  entry.strWorkingDir = request.strWorkingDir;
  entry.strIconLocation = request.strIconLocation;
  entry.iconIndex = request.iconIndex;
  // The link file decides the answer: once it is written the call succeeds, whatever becomes of
  // the menu entry.
  DesktopMenu(machine_, menus_).Write(entry);
  return true;
}

bool ShellFolders::RemoveLink(std::string_view group, std::string_view title) {
  if (!fIsValidShellName(title)) return false;
  auto folder = GroupPath(group);
  if (!folder) return false;
  const kernel::Resolution where = machine_.Resolve(Join(*folder, std::string(title) + ".lnk"));
  if (!where.ok() || !where.exists) return false;
  // When the file cannot be deleted, its menu entry is left in place too.
  if (::unlink(where.host.c_str()) != 0) return false;
  std::vector<std::string> menuPath{"Programs"};
  if (!group.empty()) menuPath.emplace_back(group);
  // The menu path must be built as in CreateLink, "Programs" and then the group, to name the same
  // entry.
  DesktopMenu(machine_, menus_).Remove(menuPath, title);
  return true;
}

}  // namespace platform::support
