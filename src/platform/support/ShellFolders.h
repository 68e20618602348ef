// The shell's folders and links over a machine: the user's Programs folder (the Start Menu's programs), program
// groups as folders below it, and shortcuts in them.
//
// A group or title is one file name that Windows can hold: no "\ / : * ? \" < > |" or control characters, no
// trailing dot or blank, no device name (CON, NUL, COM1 ...), at most 255 characters, and the whole path within
// MAX_PATH. Anything else fails before the disk is touched, so no name can reach outside the Programs folder.
// Links made below the Start Menu also get their desktop menu entries (DesktopMenu.h), as Wine's shell gives them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/support/DesktopMenu.h"

namespace platform::kernel {
class Machine;
}

namespace platform::support {

// True when the text can be one file name of a Windows path.
bool fIsValidShellName(std::string_view name);

// The Windows path of the user's Programs folder (HKCU Shell Folders, value Programs), without a trailing
// backslash. A prefix that names none gets the folder where Wine puts it (below the user's profile), the value
// recorded in the registry and the directory made. Nothing when the folder cannot be made.
std::optional<std::string> ProgramsFolder(kernel::Machine& machine);

// A program as SearchPath finds it: a path with a directory as given (relative to the current directory); a bare
// name in the application directory, the current, system and Windows directories, ".exe" added when it has no
// extension. The full Windows path, or nothing when there is no such file.
std::optional<std::string> SearchProgram(const kernel::Machine& machine, std::string_view program);

struct ShellLinkRequest {
  std::string strGroup;  // folder below Programs; empty = Programs itself
  std::string strTitle;  // the link's name, without ".lnk"
  std::string strProgram;
  std::optional<std::string> strArguments;
  std::optional<std::string> strWorkingDir;
  std::optional<std::string> strDescription;
  std::optional<std::string> strIconLocation;
  std::int32_t iconIndex = 0;
};

class ShellFolders {
 public:
  explicit ShellFolders(kernel::Machine& machine, DesktopMenuOptions menus = {});

  // Makes the group's folder below Programs (an existing one is success). False for a bad name or when it
  // cannot be made.
  bool CreateGroup(std::string_view group);
  // The group's folder, made or not; nothing for a bad name.
  std::optional<std::string> GroupPath(std::string_view group);
  // Writes group\title.lnk pointing at the program (found by SearchProgram; a bare name it does not find, in the
  // system directory) and its menu entries. The group's folder is made when missing. False for a bad group or
  // title, a program given with a directory that is not found, or a failed write.
  bool CreateLink(const ShellLinkRequest& request);
  // Removes group\title.lnk and the menu files made for it. False when there was no such link.
  bool RemoveLink(std::string_view group, std::string_view title);

 private:
  kernel::Machine& machine_;
  DesktopMenuOptions menus_;
};

}  // namespace platform::support
