// Shell folders and links over a temporary prefix: links read back by lnkinfo (Debian liblnk-utils), names that
// Windows cannot hold, the Programs folder of a prefix that names none, and the desktop menu entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "platform/support/DesktopMenu.h"
#include "platform/support/DesktopMenuIcons.h"
#include "platform/support/ShellFolders.h"
#include "platform/support/SupportLibrary.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/TestMachine.h"

namespace platform::support {
namespace {

namespace fs = std::filesystem;
using testsupport::TestMachine;
using testsupport::WriteFile;

// Relative to drive C's host directory and with forward slashes, to be joined to a host path; the
// tests spell out the backslash form where a Windows path is expected.
constexpr const char* kPrograms = "users/tester/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";

// Each test has a temporary prefix and sends the desktop's data and configuration homes below the
// same root, so the menu entries can be inspected and the user's own menus are not touched. The
// variables are set before Open; a test that changes them afterwards opens the machine again.
class ShellLinkTest : public ::testing::Test {
 protected:
  ShellLinkTest() {
    t_.env["XDG_DATA_HOME"] = (t_.root / "data").string();
    t_.env["XDG_CONFIG_HOME"] = (t_.root / "config").string();
    t_.Open();
  }
  fs::path Programs() const { return t_.C() / kPrograms; }
  // Lists directories as well as files, relative to dir, so two calls compare with == and a stray
  // empty directory shows up too. A directory that does not exist gives an empty list, since the
  // error ends the loop instead of throwing.
  std::vector<fs::path> FilesBelow(const fs::path& dir) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      out.push_back(fs::relative(it->path(), dir));
    }
    // The order of directory iteration is unspecified; without the sort, equal trees could compare
    // unequal.
    std::sort(out.begin(), out.end());
    return out;
  }

  TestMachine t_;
};

TEST_F(ShellLinkTest, LinksReadBackByLnkinfo) {
  const fs::path lnkinfo = testsupport::FindOnPath("lnkinfo").value_or(fs::path());
  ML_REQUIRE_PEER(!lnkinfo.empty(), "lnkinfo (liblnk-utils) is not installed");
  // The two bytes "MZ" are the whole file, which is where the "2 bytes" expected below comes from.
  WriteFile(t_.C() / "Program Files" / "Mélo dora" / "Mélo 32.exe", "MZ");
  WriteFile(t_.C() / "windows" / "system32" / "notepad.exe", "MZ");
  WriteFile(t_.C() / "windows" / "winhlp32.exe", "MZ");
  WriteFile(t_.C() / "Ωmega" / "app.exe", "MZ");

  // An empty group stands for the Programs folder itself. localPath is the target as the link must
  // store it, which can differ from program in case, directory and extension.
  struct Case {
    const char* name;
    const char* group;
    const char* title;
    const char* program;
    const char* arguments;
    const char* localPath;
    const char* workingDir;
  };
  // The second row asks for "MÉLO 32.EXE" and expects "Mélo 32.exe": the link takes the spelling
  // on disk, and the match has to ignore case beyond ASCII. In the fifth, "notepad" gains both its
  // directory and ".exe".
  const Case cases[] = {
      {"absolute, blanks and non-ASCII", "Mélo Group", "Mélo 32 ü", "C:\\Program Files\\Mélo dora\\Mélo 32.exe", "",
       "C:\\Program Files\\Mélo dora\\Mélo 32.exe", "C:\\Program Files\\Mélo dora"},
      {"arguments with blanks and quotes", "Mélo Group", "With args", "c:\\program files\\mélo dora\\MÉLO 32.EXE",
       "/open \"C:\\My Files\\ä.mdb\" -x", "C:\\Program Files\\Mélo dora\\Mélo 32.exe", "C:\\Program Files\\Mélo dora"},
      {"bare name in the system directory", "Tools", "Notepad", "notepad.exe", "readme.txt",
       "C:\\windows\\system32\\notepad.exe", "C:\\windows\\system32"},
      {"bare name in the Windows directory", "Tools", "Help", "winhlp32.exe", "", "C:\\windows\\winhlp32.exe",
       "C:\\windows"},
      {"bare name without extension", "", "Top level", "notepad", "", "C:\\windows\\system32\\notepad.exe",
       "C:\\windows\\system32"},
      {"beyond the ANSI code page", "Ωmega", "Ω app", "C:\\Ωmega\\app.exe", "Ω", "C:\\Ωmega\\app.exe", "C:\\Ωmega"},
  };
  SupportLibrary library(t_.M());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty folder name is refused, so the top-level case skips this. "Mélo Group" and "Tools"
    // each come up twice, so creating a group that already exists must succeed as well.
    if (*c.group != '\0') {
      ASSERT_NE(library.fCreateShellFolder(c.group), 0);
    }
    ASSERT_NE(library.fCreateShellLink(c.group, c.title, c.program, c.arguments), 0);
    const fs::path file = (*c.group ? Programs() / c.group : Programs()) / (std::string(c.title) + ".lnk");
    ASSERT_TRUE(fs::exists(file));
    const auto run = shell_test::Run({lnkinfo.string(), file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    auto fields = shell_test::LnkinfoFields(run.output);
    EXPECT_EQ(fields["Local path"], c.localPath);
    EXPECT_EQ(fields["Drive type"], "Fixed (3)");
    EXPECT_EQ(fields["Description"], c.title);
    EXPECT_EQ(fields["Working directory"], c.workingDir);
    // No icon is passed in, so the link names the program itself.
    EXPECT_EQ(fields["Icon location"], c.localPath);
    EXPECT_EQ(fields["File size"], "2 bytes");
    if (*c.arguments != '\0') {
      EXPECT_EQ(fields["Command line arguments"], c.arguments);
    } else {
      // Counted instead of read with [], which would add the name and could not tell an absent
      // field from an empty one.
      EXPECT_EQ(fields.count("Command line arguments"), 0u);
    }
    // Every component of the target, by its long name.
    EXPECT_NE(run.output.find("My Computer"), std::string::npos);
    // The last component alone, for example "Mélo 32.exe" out of "C:\Program Files\Mélo dora\Mélo
    // 32.exe".
    const std::string local = c.localPath;
    EXPECT_NE(run.output.find("Long name\t\t: " + local.substr(local.find_last_of('\\') + 1)), std::string::npos);
  }
}

// The link info carries the volume serial Wine reports for the drive (measured with Wine 8's GetVolumeInformation).
TEST_F(ShellLinkTest, LinksCarryTheDrivesSerialAsWineReadsIt) {
  const fs::path lnkinfo = testsupport::FindOnPath("lnkinfo").value_or(fs::path());
  ML_REQUIRE_PEER(!lnkinfo.empty(), "lnkinfo (liblnk-utils) is not installed");
  WriteFile(t_.C() / "app.exe", "MZ");
  struct Case {
    const char* serialFile;  // nullptr: none
    const char* serial;
  };
  const Case cases[] = {
      {nullptr, "0x43000000"},       // none: the drive letter in the top byte
      {"1234abcd\n", "0x1234abcd"},  // hexadecimal, a line of its own
      {"0xDEADBEEF", "0xdeadbeef"},  // with its prefix
      {"  1f", "0x0000001f"},        // leading blanks
      {"zz", "0x43000000"},          // no number at all
      {"ABCDEF0123", "0xffffffff"},  // too large: the largest
  };
  // One library serves all rows, so the serial has to be read afresh for each link and not kept
  // from the first.
  SupportLibrary library(t_.M());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serialFile ? c.serialFile : "(no file)");
    // Clears what the row before left; removing a file that is not there is no error. The same
    // Serial.lnk is written each time, so this also relies on a link being replaced by a later one
    // of the same name.
    fs::remove(t_.C() / ".windows-serial");
    if (c.serialFile) WriteFile(t_.C() / ".windows-serial", c.serialFile);
    ASSERT_NE(library.fCreateShellLink("", "Serial", "C:\\app.exe", ""), 0);
    const auto run = shell_test::Run({lnkinfo.string(), (Programs() / "Serial.lnk").string()});
    EXPECT_EQ(shell_test::LnkinfoFields(run.output)["Drive serial number"], c.serial);
  }
}

TEST_F(ShellLinkTest, NamesWindowsCannotHoldFailAndWriteNothing) {
  WriteFile(t_.C() / "app.exe", "MZ");
  SupportLibrary library(t_.M());
  ASSERT_NE(library.fCreateShellFolder("Group"), 0);
  // Taken after the valid group exists, and over the whole root instead of Programs, so that a
  // file put elsewhere by "..\..\escape" or a menu entry made for a refused link would be noticed
  // too.
  const auto before = FilesBelow(t_.root);
  // Separators, a drive colon, wildcards and other forbidden characters, a trailing dot or blank,
  // device names in either case and with an extension, a control character and the empty name.
  for (const char* bad : {"a\\b", "..\\..\\escape", "a/b", "c:x", "a*", "a?", "q\"t", "<a>", "a|b", "dot.", "blank ",
                          "..", "CON", "nul.txt", "com1", "LPT9", "tab\tx", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(library.fCreateShellFolder(bad), 0);
    EXPECT_EQ(library.fCreateShellLink("Group", bad, "C:\\app.exe", ""), 0);
    // An empty group is valid for a link: it means the Programs folder itself.
    if (*bad != '\0') {
      EXPECT_EQ(library.fCreateShellLink(bad, "Title", "C:\\app.exe", ""), 0);
    }
  }
  // One character more than the 255 a single name may have.
  EXPECT_EQ(library.fCreateShellFolder(std::string(256, 'x')), 0);
  EXPECT_EQ(library.fCreateShellLink("Group", std::string(240, 'x'), "C:\\app.exe", ""), 0);  // beyond MAX_PATH
  EXPECT_EQ(FilesBelow(t_.root), before);

  // Dots inside a name are part of the name.
  ASSERT_NE(library.fCreateShellLink("Group", "a..b", "C:\\app.exe", ""), 0);
  EXPECT_TRUE(fs::exists(Programs() / "Group" / "a..b.lnk"));
  // A program given with its directory that cannot be found makes no link.
  EXPECT_EQ(library.fCreateShellLink("Group", "Missing", "C:\\missing.exe", ""), 0);
  EXPECT_EQ(library.fCreateShellLink("Group", "Missing", "sub\\nosuch.exe", ""), 0);
  EXPECT_FALSE(fs::exists(Programs() / "Group" / "Missing.lnk"));
  // A bare name not found yet is linked where the prefix's own programs arrive when Wine boots it.
  ASSERT_NE(library.fCreateShellLink("Group", "Later", "winhlp32", ""), 0);
  EXPECT_TRUE(fs::exists(Programs() / "Group" / "Later.lnk"));
}

TEST_F(ShellLinkTest, PrefixWithoutProgramsFolderGetsWinesOne) {
  // Confirms that no value of this name sits directly under HKEY_CURRENT_USER; the one that counts
  // is in Shell Folders, deleted below.
  ASSERT_EQ(t_.M().Reg().RegDeleteValueA(registry::HKEY_CURRENT_USER, "Programs"), ERROR_FILE_NOT_FOUND);
  registry::HKEY h = 0;
  ASSERT_EQ(t_.M().Reg().RegOpenKeyA(registry::HKEY_CURRENT_USER,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", &h),
            ERROR_SUCCESS);
  ASSERT_EQ(t_.M().Reg().RegDeleteValueA(h, "Programs"), ERROR_SUCCESS);
  t_.M().Reg().RegCloseKey(h);
  // The directory goes as well as the value, so ProgramsFolder has to work out the path and also
  // create it.
  fs::remove_all(Programs());

  EXPECT_EQ(ProgramsFolder(t_.M()), "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  EXPECT_TRUE(fs::is_directory(Programs()));
  SupportLibrary library(t_.M());
  EXPECT_NE(library.fCreateShellFolder("Again"), 0);
  EXPECT_TRUE(fs::is_directory(Programs() / "Again"));
}

TEST_F(ShellLinkTest, DesktopEntriesRunWineOnTheLinkWhateverItsName) {
  WriteFile(t_.C() / "app" / "Prog.EXE", "MZ");
  SupportLibrary library(t_.M());
  // Characters that mean something to a shell, to XML (&) or to a desktop entry (%f); all of them
  // are allowed in a Windows name and must arrive unchanged.
  const std::string group = "G $x `y` 'q' & ; # ( ) ~ %f";
  const std::string title = "T %U $(rm -rf ~) \\";
  ASSERT_NE(library.fCreateShellFolder(group), 0);
  // A backslash cannot be in a title; the rest reaches the entry.
  ASSERT_EQ(library.fCreateShellLink(group, title, "C:\\app\\Prog.EXE", ""), 0);
  const std::string fine = "T %U $(rm -rf ~) é";
  ASSERT_NE(library.fCreateShellLink(group, fine, "C:\\app\\Prog.EXE", "-a"), 0);

  // The entry's place mirrors the link's: the group is a directory below wine/Programs and the
  // title is the file name.
  const fs::path desktop = t_.root / "data" / "applications" / "wine" / "Programs" / group / (fine + ".desktop");
  ASSERT_TRUE(fs::exists(desktop));
  auto fields = shell_test::DesktopFields(testsupport::ReadFile(desktop));
  EXPECT_EQ(fields["Name"], fine);
  EXPECT_EQ(fields["Type"], "Application");
  // The program's file name in lower case, though the file is Prog.EXE.
  EXPECT_EQ(fields["StartupWMClass"], "prog.exe");
  // The working directory is reached through the prefix's dosdevices link for the drive, not
  // through drive_c.
  EXPECT_EQ(fields["Path"], (t_.prefix / "dosdevices" / "c:" / "app").string());
  const std::string linkPath =
      "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\" + group + "\\" + fine + ".lnk";
  // The name expected depends on the host, so the test looks for wine-stable just as the entry's
  // command must reflect it.
  const std::string wine = ::access("/usr/bin/wine-stable", X_OK) == 0 ? "wine-stable" : "wine";
  // ExecArguments undoes the string escapes and then the quoting, so exactly four arguments must
  // come out and linkPath must keep its backslashes, blanks and quotes through both.
  EXPECT_EQ(shell_test::ExecArguments(fields["Exec"]),
            (std::vector<std::string>{"env", "WINEPREFIX=" + t_.prefix.string(), wine, linkPath}));
  // Drops each escaped pair, so "%%U" becomes "U". A percent sign that remains stood alone, and a
  // launcher would take it and the next letter for a field code.
  std::string exec = fields["Exec"];
  for (std::size_t at; (at = exec.find("%%")) != std::string::npos;) exec.erase(at, 2);
  EXPECT_EQ(exec.find('%'), std::string::npos) << "a field code reached Exec";

  // The menu's file name is flat: group and title are joined by hyphens where the entry uses
  // directories.
  const fs::path menu =
      t_.root / "config" / "menus" / "applications-merged" / ("wine-Programs-" + group + "-" + fine + ".menu");
  const std::string menuText = testsupport::ReadFile(menu);
  // The menu is XML, so the ampersand of the group must be written as &amp; here, while the name
  // of the file on disk keeps the plain character.
  EXPECT_NE(menuText.find("<Filename>wine-Programs-G $x `y` 'q' &amp; ; # ( ) ~ %f-" + fine + ".desktop</Filename>"),
            std::string::npos)
      << menuText;
  EXPECT_TRUE(fs::exists(t_.root / "data" / "desktop-directories" / ("wine-Programs-" + group + ".directory")));
}

TEST_F(ShellLinkTest, RemovalTakesExactlyTheLinksFiles) {
  WriteFile(t_.C() / "app.exe", "MZ");
  ShellFolders folders(t_.M());
  ASSERT_TRUE(folders.CreateGroup("G"));
  ShellLinkRequest one;
  one.strGroup = "G";
  one.strTitle = "One";
  one.strProgram = "C:\\app.exe";
  // Both links share group and program and differ in title alone, so anything the two have in
  // common must outlive the removal of one.
  ShellLinkRequest two = one;
  two.strTitle = "Two";
  ASSERT_TRUE(folders.CreateLink(one));
  // Snapshots with one link present. Removing the second must bring both trees back to exactly
  // this, directories included.
  const auto withOne = FilesBelow(t_.root / "data");
  const auto menusWithOne = FilesBelow(t_.root / "config");
  ASSERT_TRUE(folders.CreateLink(two));

  EXPECT_TRUE(folders.RemoveLink("G", "Two"));
  EXPECT_FALSE(fs::exists(Programs() / "G" / "Two.lnk"));
  EXPECT_TRUE(fs::exists(Programs() / "G" / "One.lnk"));
  EXPECT_EQ(FilesBelow(t_.root / "data"), withOne);
  EXPECT_EQ(FilesBelow(t_.root / "config"), menusWithOne);
  // A link already gone is reported as false, not as success.
  EXPECT_FALSE(folders.RemoveLink("G", "Two"));

  EXPECT_TRUE(folders.RemoveLink("G", "One"));
  // With the last menu that names it, Wine's own outer directory entry goes too: no file is left (the desktop's
  // own folders, such as applications/, stay).
  for (const char* home : {"data", "config"})
    for (const auto& f : FilesBelow(t_.root / home)) EXPECT_TRUE(fs::is_directory(t_.root / home / f)) << f;
}

TEST_F(ShellLinkTest, EntriesShowTheProgramsIconAndRemovalTakesItWithTheLastLink) {
#ifdef ML_WIN32_FIXTURES_DIR
  const fs::path program = fs::path(ML_WIN32_FIXTURES_DIR) / "iconmarker.exe";
#else
  // Left empty so that the test still compiles without the fixtures; the check below then ends it.
  const fs::path program;
#endif
  ML_REQUIRE_PEER(!program.empty() && fs::exists(program), "the mingw-made iconmarker.exe was not built");
  fs::create_directories(t_.C() / "app");
  fs::copy_file(program, t_.C() / "app" / "Icons.exe");
  // Has no resources, hence no icon to extract: its entry must lack the Icon field instead of
  // naming a missing picture.
  WriteFile(t_.C() / "app" / "plain.exe", "MZ");
  SupportLibrary library(t_.M());
  ASSERT_NE(library.fCreateShellFolder("G"), 0);
  ASSERT_NE(library.fCreateShellLink("G", "One", "C:\\app\\Icons.exe", ""), 0);
  // Same program with other arguments: both entries share one set of icon files, which makes the
  // removal order below matter.
  ASSERT_NE(library.fCreateShellLink("G", "Two", "C:\\app\\Icons.exe", "-x"), 0);
  ASSERT_NE(library.fCreateShellLink("G", "Plain", "C:\\app\\plain.exe", ""), 0);

  const fs::path entries = t_.root / "data" / "applications" / "wine" / "Programs" / "G";
  // The name is derived from the program's Windows path and the icon index, so the test can
  // compute it without reading the entry.
  const std::string name = IconName("C:\\app\\Icons.exe", 0);
  EXPECT_EQ(shell_test::DesktopFields(testsupport::ReadFile(entries / "One.desktop"))["Icon"], name);
  EXPECT_EQ(shell_test::DesktopFields(testsupport::ReadFile(entries / "Plain.desktop")).count("Icon"), 0u);
  const fs::path theme = t_.root / "data" / "icons" / "hicolor";
  // Listed in the order FilesBelow sorts them, because the vectors are compared element by
  // element.
  const std::vector<fs::path> icons{
      fs::path("16x16") / "apps" / (name + ".png"), fs::path("24x24") / "apps" / (name + ".png"),
      fs::path("32x32") / "apps" / (name + ".png"), fs::path("48x48") / "apps" / (name + ".png")};
  std::vector<fs::path> files;
  // The listing contains the size directories as well; only the pictures are to be compared.
  for (const auto& f : FilesBelow(theme)) {
    if (fs::is_regular_file(theme / f)) files.push_back(f);
  }
  EXPECT_EQ(files, icons);  // one a size, and nothing for the program without an icon
  for (const auto& icon : icons) EXPECT_TRUE(fs::exists(theme / icon)) << icon;

  // The icon stays while another entry shows it.
  ShellFolders folders(t_.M());
  ASSERT_TRUE(folders.RemoveLink("G", "One"));
  for (const auto& icon : icons) EXPECT_TRUE(fs::exists(theme / icon)) << icon;
  ASSERT_TRUE(folders.RemoveLink("G", "Two"));
  for (const auto& icon : icons) EXPECT_FALSE(fs::exists(theme / icon)) << icon;
  // Its entry shares the group but not the icon, and must not be swept away with the others.
  EXPECT_TRUE(fs::exists(entries / "Plain.desktop"));
}

TEST_F(ShellLinkTest, MenuBuilderTurnedOffMakesLinksOnly) {
  // The builder is the second entry of the list, after one that names two modules, so the whole
  // value has to be searched. "d" is Wine's word for disabled.
  t_.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d";
  // The fixture's constructor opened the machine without this variable; opening again makes the
  // change count.
  t_.Open();
  WriteFile(t_.C() / "app.exe", "MZ");
  SupportLibrary library(t_.M());
  ASSERT_NE(library.fCreateShellLink("", "Plain", "C:\\app.exe", ""), 0);
  EXPECT_TRUE(fs::exists(Programs() / "Plain.lnk"));
  // Not even an empty directory may appear in either home, though both variables still point
  // there.
  EXPECT_FALSE(fs::exists(t_.root / "data"));
  EXPECT_FALSE(fs::exists(t_.root / "config"));

  // Unset homes fall back on HOME's.
  t_.env.erase("WINEDLLOVERRIDES");
  t_.env.erase("XDG_DATA_HOME");
  t_.env.erase("XDG_CONFIG_HOME");
  // With both XDG variables gone, the entries belong in .local/share and .config below this
  // directory, the defaults of the XDG base directory specification.
  t_.env["HOME"] = (t_.root / "home").string();
  t_.Open();
  // Built on the machine just reopened; the earlier library belongs to the one before and is not
  // used from here on.
  SupportLibrary again(t_.M());
  ASSERT_NE(again.fCreateShellLink("", "Plain", "C:\\app.exe", ""), 0);
  EXPECT_TRUE(
      fs::exists(t_.root / "home" / ".local" / "share" / "applications" / "wine" / "Programs" / "Plain.desktop"));
  EXPECT_TRUE(fs::exists(t_.root / "home" / ".config" / "menus" / "applications-merged" / "wine-Programs-Plain.menu"));
}

}  // namespace
}  // namespace platform::support
