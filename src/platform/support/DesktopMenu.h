// Desktop menu entries for shortcuts below the Start Menu, the files Wine's menu builder writes for them:
//
//   $XDG_DATA_HOME/applications/wine/Programs/<group>/<title>.desktop
//   $XDG_DATA_HOME/desktop-directories/wine-wine.directory, wine-Programs.directory, wine-Programs-<group>.directory
//   $XDG_CONFIG_HOME/menus/applications-merged/wine-Programs-<group>-<title>.menu
//   $XDG_DATA_HOME/icons/hicolor/<w>x<h>/apps/<name>.png, when the link's icon has images (DesktopMenuIcons.h)
//
// XDG_DATA_HOME defaults to ~/.local/share and XDG_CONFIG_HOME to ~/.config. WINEDLLOVERRIDES naming
// "winemenubuilder.exe=d" (or "winemenubuilder=d") turns the entries off, as it does for Wine. Every text taken
// from the link (titles, paths) is escaped for the Desktop Entry format: string values cannot start a new key
// and the Exec line always runs Wine on the link itself, whatever its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::kernel {
class Machine;
}

namespace platform::support {

struct DesktopMenuOptions {
  // The program the Exec line names: empty = "wine-stable" where Debian's Wine provides it, else "wine".
  std::string strWineCommand;
};

// What the entries of one link are made of.
struct DesktopMenuLink {
  std::string strLinkPath;            // the link's Windows path
  std::vector<std::string> menuPath;  // the folders below Start Menu: {"Programs", "<group>"}
  std::string strTitle;               // the link's name without ".lnk"
  std::optional<std::string> strDescription;
  std::string strTarget;                     // the program's Windows path
  std::optional<std::string> strWorkingDir;  // Windows path
  // The link's icon: a program or .ico file (Windows path; nothing or empty = the target) and its index.
  std::optional<std::string> strIconLocation;
  std::int32_t iconIndex = 0;
};

class DesktopMenu {
 public:
  DesktopMenu(const kernel::Machine& machine, DesktopMenuOptions options = {});

  // False when the environment turns the menu builder off or no home is known.
  bool Enabled() const;
  // Writes the entries; the host files written (icons included). Empty when disabled or on failure.
  std::vector<std::filesystem::path> Write(const DesktopMenuLink& link) const;
  // Removes the .desktop and .menu files of a link, and the directory entries and icons no other entry uses.
  void Remove(const std::vector<std::string>& menuPath, std::string_view title) const;

  // The texts themselves, for callers that want them without the files.
  std::string DesktopEntryText(const DesktopMenuLink& link, const std::string& iconName) const;
  static std::string MenuText(const std::vector<std::string>& menuPath, std::string_view title);

  std::optional<std::filesystem::path> DataHome() const;
  std::optional<std::filesystem::path> ConfigHome() const;

 private:
  // Writes the link's icon into the icon theme; its name, or empty when the link's icon has no images.
  std::string WriteIcon(const DesktopMenuLink& link, const std::filesystem::path& data,
                        std::vector<std::filesystem::path>& written) const;

  const kernel::Machine& machine_;
  DesktopMenuOptions options_;
};

// Desktop Entry escapes: a string value (\\, \n, \t, \r; a leading blank as \s) and one Exec argument.
std::string EscapeDesktopString(std::string_view text);
std::string QuoteExecArgument(std::string_view argument);

}  // namespace platform::support
