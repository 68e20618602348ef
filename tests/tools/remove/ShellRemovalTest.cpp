// Removal of program groups and icons: the logged links and their desktop menu entries go, a group's folder goes
// only when the installation made it and nothing else is left in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RemovalFixture.h"

namespace removaltest {
namespace {

const char* const kPrograms = "C:\\users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";

testsupport::HarnessOptions WithDesktop(const fs::path& root) {
  testsupport::HarnessOptions options;
  options.environment["XDG_DATA_HOME"] = (root / "data").string();
  options.environment["XDG_CONFIG_HOME"] = (root / "config").string();
  return options;
}

std::string Programs(const std::string& below) { return std::string(kPrograms) + "\\" + below; }

TEST(ShellRemoval, LoggedGroupsAndIconsGoAndWhatTheInstallationDidNotMakeStays) {
  testsupport::TempDir desktop;
  SetupHarness h(WithDesktop(desktop.Path()));
  h.WriteFile("C:\\Apps\\app.exe", "MZ");
  h.WriteFile("C:\\windows\\system32\\notepad.exe", "MZ");
  auto& lib = h.support;
  ASSERT_NE(lib.fCreateShellFolder("Tools"), 0);  // the user's own group, there before
  {
    Install in(h);
    in.File("PrivateFile", "C:\\Apps\\readme.txt", "read me");
    for (const char* group : {"Melodora32", "Tools", "Remote", "Kept"}) {
      in.Open("ShellFolder", Q(group));
      ASSERT_NE(lib.fCreateShellFolder(group), 0);
      in.Commit();
    }
    // Logged with its double quote, made with an apostrophe.
    in.Open("ShellLink", Q2("Melodora32", "Say \"Hi\""));
    ASSERT_NE(lib.fCreateShellLink("Melodora32", "Say 'Hi'", "C:\\Apps\\app.exe", ""), 0);
    in.Commit();
    in.Open("ShellLink", Q2("Melodora32", "ReadMe"));
    ASSERT_NE(lib.fCreateShellLink("Melodora32", "ReadMe", "notepad.exe", "C:\\Apps\\readme.txt"), 0);
    in.Commit();
    in.Open("ShellLink", Q2("Tools", "App"));
    ASSERT_NE(lib.fCreateShellLink("Tools", "App", "C:\\Apps\\app.exe", ""), 0);
    in.Commit();
    // Made without logging, as the remote automation icons are.
    ASSERT_NE(lib.fCreateShellLink("Remote", "Manager", "C:\\Apps\\app.exe", ""), 0);
    // A link the user chose Ignore for: aborted, never made.
    in.Open("ShellLink", Q2("Kept", "Never"));
    in.Abort();
    in.End();
  }
  h.WriteFile(Programs("Kept\\mine.txt"), "the user's");
  const fs::path data = desktop.Path() / "data" / "applications" / "wine" / "Programs";
  ASSERT_TRUE(fs::exists(data / "Melodora32" / "Say 'Hi'.desktop"));
  ASSERT_TRUE(fs::exists(data / "Melodora32" / "ReadMe.desktop"));

  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);

  EXPECT_FALSE(h.Exists(Programs("Melodora32")));
  EXPECT_FALSE(fs::exists(data / "Melodora32"));
  EXPECT_FALSE(
      fs::exists(desktop.Path() / "config" / "menus" / "applications-merged" / "wine-Programs-Melodora32-ReadMe.menu"));
  EXPECT_FALSE(fs::exists(desktop.Path() / "data" / "desktop-directories" / "wine-Programs-Melodora32.directory"));
  // The user's group loses the installation's icon but stays.
  EXPECT_TRUE(h.Exists(Programs("Tools")));
  EXPECT_FALSE(h.Exists(Programs("Tools\\App.lnk")));
  // The unlogged icon keeps its group; the user's file keeps its group.
  EXPECT_TRUE(h.Exists(Programs("Remote\\Manager.lnk")));
  EXPECT_TRUE(fs::exists(data / "Remote" / "Manager.desktop"));
  EXPECT_TRUE(fs::exists(desktop.Path() / "data" / "desktop-directories" / "wine-wine.directory"))
      << "the menu of the icon that stays still names Wine's outer directory entry";
  EXPECT_TRUE(h.Exists(Programs("Kept\\mine.txt")));
  EXPECT_TRUE(out.Mentions("program group left in place, it holds icons the installation did not make: Remote"));
}

TEST(ShellRemoval, ProgramManagerGroupsAndItemsAreTakenBackLikeFolders) {
  testsupport::TempDir desktop;
  SetupHarness h(WithDesktop(desktop.Path()));
  h.WriteFile("C:\\Apps\\app.exe", "MZ");
  {
    Install in(h);
    in.File("PrivateFile", "C:\\Apps\\readme.txt", "read me");
    in.Open("ProgManGroup", Q("Melodora32"));
    ASSERT_NE(h.support.fCreateShellFolder("Melodora32"), 0);
    in.Commit();
    in.Open("ProgManItem", Q2("Melodora32", "Remove Melodora32"));
    ASSERT_NE(h.support.fCreateShellLink("Melodora32", "Remove Melodora32", "C:\\Apps\\app.exe", "-n x"), 0);
    in.Commit();
    // Program Manager refused these: committed all the same, nothing to take back.
    in.Open("ProgManGroup", Q("Bad|Name"));
    in.Commit();
    in.Open("ProgManItem", Q2("Bad|Name", "Item"));
    in.Commit();
    in.End();
  }
  const Outcome out = Remove(h, Failed());
  EXPECT_EQ(out.status, tools::remove::kRemoved) << testing::PrintToString(out.lines);
  EXPECT_FALSE(h.Exists(Programs("Melodora32")));
  EXPECT_TRUE(h.Exists(kPrograms));
}

}  // namespace
}  // namespace removaltest
