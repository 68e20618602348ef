/*
 * Turns one Start Menu shortcut into the set of files a freedesktop menu needs, and takes that set
 * away again. Write makes the icons first because the .desktop text names them, then the .desktop
 * file, then the .directory entries, and last the .menu file that refers to the rest. Remove keeps
 * no record of what was written: it rebuilds the same paths from the folders and title, and reads
 * the icon's name back out of the .desktop file. A change to how names or lines are built
 * therefore has to suit both directions, and entries already on disk.
 */
#include "platform/support/DesktopMenu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/support/DesktopMenuIcons.h"

namespace platform::support {
namespace fs = std::filesystem;
namespace {

// The menu format's document type, with the address freedesktop.org publishes its DTD under, as Wine's menu builder
// writes it (the files are compared with its own byte for byte).
constexpr const char* kMenuHeader =
    "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
    "\"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n";

// One pass over the input, so the ampersand of an escape already written is not escaped a second
// time.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "wine-Programs-Group": the menu's name, also the stem of its directory entry.
std::string MenuName(const std::vector<std::string>& menuPath, std::size_t levels) {
  std::string name = "wine";
  // levels must not exceed menuPath.size(). With {"Programs", "Games"}, 0 gives "wine", 1 gives
  // "wine-Programs" and 2 gives "wine-Programs-Games".
  for (std::size_t i = 0; i < levels; ++i) name += "-" + menuPath[i];
  return name;
}

// Has to match where Write puts the file: a desktop file's id is its path below applications with
// each slash turned into a dash, so wine/Programs/Games/Chess.desktop is found as
// "wine-Programs-Games-Chess.desktop".
std::string DesktopFileId(const std::vector<std::string>& menuPath, std::string_view title) {
  return MenuName(menuPath, menuPath.size()) + "-" + std::string(title) + ".desktop";
}

// Fills a temporary file in the target's own folder and renames it over the target, so a reader
// sees the old text or the complete new one. The same folder keeps the rename within one
// filesystem. On a failure after the temporary file exists it is deleted, and the old target
// stays.
bool WriteWhole(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  // mkstemp replaces the six X in place, so this must be a modifiable string. The random ending
  // also keeps the half-written file from having the extension .desktop or .menu.
  std::string temporary = path.parent_path() / ("." + path.filename().string() + ".XXXXXX");
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp creates the file for its owner alone; menu files are given the usual read permission
  // for others.
  bool ok = ::fchmod(fd, 0644) == 0;
  // write may take only part of the text, so done moves on by what was accepted. An interrupted
  // call is repeated from the same place, and a result of 0 counts as failure so the loop cannot
  // spin.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // close stands first in the condition so that the descriptor is released even after a failed
  // write; an error it reports also counts.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// A file that cannot be opened reads as empty text, which Remove takes as having no icon and
// naming no directory.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Icon= line of an entry, or empty.
std::string IconLine(const std::string& entry) {
  std::size_t from = 0;
  while (from < entry.size()) {
    std::size_t end = entry.find('\n', from);
    if (end == std::string::npos) end = entry.size();
    // Compared only at the start of a line, so "Comment=Icon=x" does not match. The key stays in
    // the result, and Remove cuts it off.
    if (entry.compare(from, 5, "Icon=") == 0) return entry.substr(from, end - from);
    from = end + 1;
  }
  return "";
}

std::string DirectoryEntryText(const std::string& name, const std::string& icon) {
  return "[Desktop Entry]\nType=Directory\nName=" + EscapeDesktopString(name) + "\nIcon=" + icon + "\n";
}

// True when a WINEDLLOVERRIDES text disables winemenubuilder ("winemenubuilder.exe=d", in any list).
bool MenuBuilderDisabled(std::string_view overrides) {
  std::size_t from = 0;
  // Entries are parted by semicolons, and each may list several names before its "=". In
  // "a,winemenubuilder.exe=d;b=n" the first entry has mode "d" and its second name matches, so the
  // result is true.
  while (from <= overrides.size()) {
    std::size_t end = overrides.find(';', from);
    if (end == std::string_view::npos) end = overrides.size();
    const std::string_view entry = overrides.substr(from, end - from);
    const std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view mode = text::TrimBlanks(entry.substr(eq + 1));
      std::string_view names = entry.substr(0, eq);
      std::size_t n = 0;
      while (n <= names.size()) {
        std::size_t comma = names.find(',', n);
        if (comma == std::string_view::npos) comma = names.size();
        const std::string name = text::ToLower(text::TrimBlanks(names.substr(n, comma - n)));
        // An empty mode, as in "winemenubuilder.exe=", disables the program just as "d" does.
        if ((name == "winemenubuilder.exe" || name == "winemenubuilder") && (mode == "d" || mode.empty())) {
          return true;
        }
        n = comma + 1;
      }
    }
    from = end + 1;
  }
  return false;
}

}  // namespace

std::string EscapeDesktopString(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a blank in first place needs the escape, because readers skip blanks after the "=":
        // " a b" becomes "\sa b".
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string QuoteExecArgument(std::string_view argument) {
  // Reserved characters force a double-quoted argument, inside which " ` $ \ are escaped; a % is always doubled
  // so that no part of a name reads as a field code.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // Decided before any output, since the opening quote comes first and the backslash escapes apply
  // only inside quotes. An empty argument is quoted so that it still counts as one.
  bool quote = argument.empty();
  for (char c : argument) quote = quote || kReserved.find(c) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
    } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  if (quote) out += '"';
  return out;
}

DesktopMenu::DesktopMenu(const kernel::Machine& machine, DesktopMenuOptions options)
    : machine_(machine), options_(std::move(options)) {
  // Only the bare command name is stored, so it is looked up through PATH when the entry is
  // started.
  if (options_.strWineCommand.empty()) {
    options_.strWineCommand = ::access("/usr/bin/wine-stable", X_OK) == 0 ? "wine-stable" : "wine";
  }
}

// Takes the variables from the machine's environment. A relative or empty XDG_DATA_HOME is ignored
// as if unset, and HOME must be absolute too; otherwise there is no result.
std::optional<fs::path> DesktopMenu::DataHome() const {
  if (auto v = machine_.EnvironmentVariable("XDG_DATA_HOME"); v && !v->empty() && v->front() == '/') return *v;
  auto home = machine_.EnvironmentVariable("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return fs::path(*home) / ".local" / "share";
}

// Follows the same rules as DataHome but is settled separately, so one of the two can be known
// while the other is not.
std::optional<fs::path> DesktopMenu::ConfigHome() const {
  if (auto v = machine_.EnvironmentVariable("XDG_CONFIG_HOME"); v && !v->empty() && v->front() == '/') return *v;
  auto home = machine_.EnvironmentVariable("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return fs::path(*home) / ".config";
}

bool DesktopMenu::Enabled() const {
  if (auto overrides = machine_.EnvironmentVariable("WINEDLLOVERRIDES"); overrides && MenuBuilderDisabled(*overrides)) {
    return false;
  }
  // Write dereferences both results after this test, so both have to be required here.
  return DataHome() && ConfigHome();
}

std::string DesktopMenu::DesktopEntryText(const DesktopMenuLink& link, const std::string& iconName) const {
  // The prefix travels in the command itself, because a desktop session starting the entry need
  // not have WINEPREFIX set. For prefix /p and link C:\x.lnk this gives: env WINEPREFIX=/p wine
  // "C:\\x.lnk".
  std::string exec = "env " + QuoteExecArgument("WINEPREFIX=" + machine_.PrefixDir().string()) + " " +
                     QuoteExecArgument(options_.strWineCommand) + " " + QuoteExecArgument(link.strLinkPath);
  std::string out = "[Desktop Entry]\n";
  out += "Name=" + EscapeDesktopString(link.strTitle) + "\n";
  // The second layer of escaping, over the quoting already done: a reader undoes the string
  // escapes first and the Exec quotes after. One backslash of the link's path thus stands as four
  // in the file.
  out += "Exec=" + EscapeDesktopString(exec) + "\n";
  out += "Type=Application\n";
  out += "StartupNotify=true\n";
  if (link.strDescription && !link.strDescription->empty()) {
    out += "Comment=" + EscapeDesktopString(*link.strDescription) + "\n";
  }
  if (link.strWorkingDir && !link.strWorkingDir->empty()) {
    // The directory as Wine names it: through the prefix's drive link.
    if (auto where = machine_.Resolve(*link.strWorkingDir); where.ok() && !where.windows.IsUnc()) {
      // C:\Games becomes dosdevices/c:/Games below the prefix. A UNC path has no drive letter to
      // build this from, so it gets no Path line.
      fs::path path = machine_.PrefixDir() / "dosdevices" /
                      (std::string(1, static_cast<char>(std::tolower(where.windows.drive))) + ":");
      for (const auto& name : where.names) path /= name;
      out += "Path=" + EscapeDesktopString(path.string()) + "\n";
    }
  }
  if (!iconName.empty()) out += "Icon=" + EscapeDesktopString(iconName) + "\n";
  const std::size_t slash = link.strTarget.find_last_of("\\/");
  const std::string file = slash == std::string::npos ? link.strTarget : link.strTarget.substr(slash + 1);
  // Lets the desktop match an open window to this entry, as Wine gives windows the program's file
  // name as their class: C:\Games\Chess.EXE yields "chess.exe".
  if (!file.empty()) out += "StartupWMClass=" + EscapeDesktopString(text::ToLower(file)) + "\n";
  return out;
}

std::string DesktopMenu::MenuText(const std::vector<std::string>& menuPath, std::string_view title) {
  std::string out = kMenuHeader;
  out += "<Menu>\n  <Name>Applications</Name>\n";
  // Level 0 is the outer menu, so two folders open three nested menus: wine-wine, wine-Programs
  // and wine-Programs-Games. The loop that closes them must run equally often.
  for (std::size_t level = 0; level <= menuPath.size(); ++level) {
    // The outermost menu is Wine's own, named after its directory entry wine-wine.directory.
    const std::string name = level == 0 ? "wine-wine" : MenuName(menuPath, level);
    out += "  <Menu>\n    <Name>" + XmlEscape(name) + "</Name>\n    <Directory>" + XmlEscape(name) +
           ".directory</Directory>\n";
  }
  // Written while all the menus are still open, which places the link in the innermost one.
  out += "    <Include>\n      <Filename>" + XmlEscape(DesktopFileId(menuPath, title)) + "</Filename>\n";
  out += "    </Include>\n";
  for (std::size_t level = 0; level <= menuPath.size(); ++level) out += "  </Menu>\n";
  out += "</Menu>\n";
  return out;
}

std::string DesktopMenu::WriteIcon(const DesktopMenuLink& link, const fs::path& data,
                                   std::vector<fs::path>& written) const {
  const std::string& path =
      link.strIconLocation && !link.strIconLocation->empty() ? *link.strIconLocation : link.strTarget;
  const kernel::Resolution where = machine_.Resolve(path, kernel::Existence::Existing);
  if (!where.ok() || !where.exists) return "";
  const std::vector<IconImage> images = BestImagePerSize(ReadIcon(where.host, link.iconIndex));
  // Made from the Windows path and index, not the host file, so links showing the same icon by the
  // same path share one set of files. Remove checks for such sharing before it deletes them.
  const std::string name = IconName(path, link.iconIndex);
  bool any = false;
  for (const auto& image : images) {
    const std::vector<std::uint8_t> png = EncodePng(image);
    if (png.empty()) continue;
    const fs::path file = data / "icons" / "hicolor" /
                          (std::to_string(image.width) + "x" + std::to_string(image.height)) / "apps" / (name + ".png");
    // A size that cannot be encoded or written is skipped without giving up the others; one
    // written file is enough for the name to be used.
    if (!WriteWhole(file, std::string(png.begin(), png.end()))) continue;
    written.push_back(file);
    any = true;
  }
  return any ? name : "";
}

std::vector<fs::path> DesktopMenu::Write(const DesktopMenuLink& link) const {
  std::vector<fs::path> written;
  if (!Enabled() || link.menuPath.empty()) return written;
  const fs::path data = *DataHome();
  const fs::path config = *ConfigHome();

  const std::string icon = WriteIcon(link, data, written);
  fs::path desktop = data / "applications" / "wine";
  for (const auto& folder : link.menuPath) desktop /= folder;
  desktop /= link.strTitle + ".desktop";
  // Without the .desktop file the rest would have nothing to show, so the work ends here.
  if (!WriteWhole(desktop, DesktopEntryText(link, icon))) return {};
  written.push_back(desktop);

  const fs::path directories = data / "desktop-directories";
  std::vector<std::pair<fs::path, std::string>> entries{
      {directories / "wine-wine.directory", DirectoryEntryText("Wine", "wine")}};
  for (std::size_t level = 1; level <= link.menuPath.size(); ++level) {
    // The file is named after the whole chain of folders, but the label inside is just the last
    // one: wine-Programs-Games.directory shows "Games".
    entries.emplace_back(directories / (MenuName(link.menuPath, level) + ".directory"),
                         DirectoryEntryText(link.menuPath[level - 1], "folder"));
  }
  for (const auto& [path, text] : entries) {
    if (!WriteWhole(path, text)) return written;
    written.push_back(path);
  }

  // Written last, when the files it names are in place. The title is part of its name, so each
  // link has a menu file of its own that Remove can delete without touching its neighbours.
  const fs::path menu = config / "menus" / "applications-merged" /
                        (MenuName(link.menuPath, link.menuPath.size()) + "-" + link.strTitle + ".menu");
  if (WriteWhole(menu, MenuText(link.menuPath, link.strTitle))) written.push_back(menu);
  return written;
}

void DesktopMenu::Remove(const std::vector<std::string>& menuPath, std::string_view title) const {
  const auto data = DataHome();
  const auto config = ConfigHome();
  // Enabled is not asked, so entries can still be removed after the menu builder has been turned
  // off.
  if (!data || !config || menuPath.empty()) return;
  std::error_code ec;
  const fs::path applications = *data / "applications" / "wine";
  fs::path folder = applications;
  for (const auto& f : menuPath) folder /= f;
  const fs::path desktop = folder / (std::string(title) + ".desktop");
  // Read before the file is deleted, as nothing else records which icon it used.
  const std::string iconLine = IconLine(ReadWhole(desktop));
  fs::remove(desktop, ec);
  // The icon, unless another entry shows the same one (links to one program share it).
  if (!iconLine.empty()) {
    bool shared = false;
    // The link's own entry is already gone, so a match here belongs to another link.
    for (auto it = fs::recursive_directory_iterator(applications, ec);
         !ec && !shared && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      shared = it->path().extension() == ".desktop" && IconLine(ReadWhole(it->path())) == iconLine;
    }
    const fs::path theme = *data / "icons" / "hicolor";
    const std::string name = iconLine.substr(std::string_view("Icon=").size());
    for (auto it = fs::directory_iterator(theme, ec); !shared && !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      // A name with a slash would lead out of the apps folder, so nothing is deleted for it. The
      // outer loop tries each size folder, and a missing file is no error.
      if (name.find_first_of("/\\") == std::string::npos) fs::remove(it->path() / "apps" / (name + ".png"), ec);
    }
  }
  const fs::path merged = *config / "menus" / "applications-merged";
  // Has to go before the scan below, or this link would count as a user of its own folders.
  fs::remove(merged / (MenuName(menuPath, menuPath.size()) + "-" + std::string(title) + ".menu"), ec);

  // Folders and directory entries that no other link's menu still uses, down to Wine's own outer one.
  for (std::size_t level = menuPath.size() + 1; level-- > 0;) {
    const std::string directory = (level == 0 ? std::string("wine-wine") : MenuName(menuPath, level)) + ".directory";
    bool used = false;
    for (auto it = fs::directory_iterator(merged, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // The closing tag and extension are part of the search, so wine-Programs is not found inside
      // wine-Programs-Games. The text must stay the same as what MenuText writes.
      if (ReadWhole(it->path()).find("<Directory>" + XmlEscape(directory) + "</Directory>") != std::string::npos) {
        used = true;
      }
    }
    // A menu that uses one level also names every level around it, so the outer ones are in use as
    // well.
    if (used) break;
    fs::remove(*data / "desktop-directories" / directory, ec);
    fs::remove(folder, ec);  // only when empty
    // Keeps the folder in step with the level: at level 0 it is applications/wine itself.
    folder = folder.parent_path();
  }
}

}  // namespace platform::support
