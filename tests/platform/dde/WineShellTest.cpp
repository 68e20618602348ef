// Wine as the peer, in one prefix booted once under Xvfb: its Program Manager and ours give the same Start Menu
// for the same commands, its menu builder writes the same desktop entries and icons as ours, and its shell starts
// a link we wrote. Without Wine, Xvfb or the mingw-made programs the tests skip (and fail under CI=true).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>

#include "platform/dde/ProgMan.h"
#include "platform/kernel/Machine.h"
#include "platform/support/ShellFolders.h"
#include "platform/support/ShellTestSupport.h"
#include "platform/support/SupportLibrary.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/TempDir.h"
#include "support/TestMachine.h"

namespace platform::dde {
namespace {

namespace fs = std::filesystem;
const fs::path kWine = "/usr/lib/wine/wine";
const fs::path kWineserver = "/usr/lib/wine/wineserver";

// The static members below hold what the whole suite shares: one temporary directory, one prefix
// and the paths of the tools. Wine and our own machine take turns on that prefix. A test closes
// its machine by ending a block before Wine starts, and ends Wine's server with Stop() before
// opening the prefix again, because both sides keep registry contents in memory and write them to
// the same files.
class WineShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    programs_ = ML_SHELL_PROGRAMS;
    xvfb_ = testsupport::FindOnPath("xvfb-run").value_or(fs::path());
    // The checks form a chain, so the skip message names the first thing missing. The existence
    // tests on the programs run last and look at the directory after its name is known not to be
    // empty.
    if (::access(kWine.c_str(), X_OK) != 0 || ::access(kWineserver.c_str(), X_OK) != 0) {
      why_ = "32-bit Wine (/usr/lib/wine/wine) is not installed";
    } else if (xvfb_.empty()) {
      why_ = "xvfb-run is not installed";
    } else if (convert_ = testsupport::FindOnPath("convert").value_or(fs::path()); convert_.empty()) {
      // convert_ is assigned inside the condition itself, so it is filled just when Wine and
      // xvfb-run were found before it.
      why_ = "ImageMagick's convert is not installed";
    } else if (programs_.empty() || !fs::exists(programs_ / "ddeclient.exe") ||
               !fs::exists(fs::path(ML_WIN32_FIXTURES_DIR) / "iconmarker.exe")) {
      why_ = "the mingw-made test programs were not built (i686-w64-mingw32-gcc missing)";
    }
    // Returning before dir_ is made leaves root_ empty, which is how TearDownTestSuite knows there
    // is no server to stop and nothing to delete.
    if (!why_.empty()) return;
    dir_ = std::make_unique<testsupport::TempDir>("wineshell");
    root_ = dir_->Path();
    prefix_ = root_ / "prefix";
    fs::create_directories(root_ / "home");
    // Making a prefix is the slowest step here, hence 200 seconds in place of the default 90.
    const auto boot = Wine({kWine.string(), "wineboot", "-i"}, "wine", 200);
    Stop();
    // Wine's server writes user.reg when it ends, so the file is looked for after Stop(). It is
    // the proof of a good boot; the exit code is not consulted. On failure the reason lands in
    // why_, and SetUp then reports it for the tests one by one.
    if (!fs::exists(prefix_ / "user.reg")) why_ = "wineboot could not make a prefix: " + boot.output;
  }
  // The server has to be gone before its prefix is deleted, otherwise it could still write
  // registry files into a directory being removed.
  static void TearDownTestSuite() {
    if (!root_.empty()) {
      Stop();
      dir_.reset();
    }
  }
  void SetUp() override { ML_REQUIRE_PEER(why_.empty(), why_); }

  // The prefix is the same whatever xdg is; what changes is where menus and icons go. "mine" gives
  // root_/mine-data and root_/mine-config, "wine" gives root_/wine-data and root_/wine-config, so
  // two sets of results can be compared side by side. WINEDEBUG keeps Wine's messages out of the
  // output that tests compare, and the overrides keep it from asking to install Mono or Gecko.
  static std::map<std::string, std::string> WineEnvironment(const std::string& xdg) {
    return {{"WINEPREFIX", prefix_.string()},
            {"WINEARCH", "win32"},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / (xdg + "-data")).string()},
            {"XDG_CONFIG_HOME", (root_ / (xdg + "-config")).string()}};
  }
  // A Wine program under Xvfb, its desktop menus in <xdg>-data and <xdg>-config.
  static shell_test::RunResult Wine(std::vector<std::string> args, const std::string& xdg, int seconds = 90) {
    // The -a makes xvfb-run pick a free display number, so parallel runs do not collide. {"wine",
    // "x"} becomes {"xvfb-run", "-a", "wine", "x"}.
    args.insert(args.begin(), {xvfb_.string(), "-a"});
    return shell_test::Run(args, WineEnvironment(xdg), seconds);
  }
  // Ends the prefix's server and everything it runs (Program Manager's windows stay open otherwise).
  static void Stop() {
    // -k asks the server to end and -w waits until it has. Without the second call the next reader
    // could open the prefix before the registry files are written. The server is found through
    // WINEPREFIX, so the name passed for the menus makes no difference here.
    shell_test::Run({kWineserver.string(), "-k"}, WineEnvironment("wine"), 20);
    shell_test::Run({kWineserver.string(), "-w"}, WineEnvironment("wine"), 20);
  }
  // Unlike Stop(), this lets running programs finish in their own time, for up to 60 seconds.
  static void WaitForServer() { shell_test::Run({kWineserver.string(), "-w"}, WineEnvironment("wine"), 60); }
  static std::unique_ptr<kernel::Machine> OpenMachine(const std::string& xdg) {
    kernel::MachineOptions options;
    // Wine names the profile directory after the Unix account. Our machine is given the same name
    // so that both sides mean the same Start Menu folder.
    options.userName = ::getpwuid(::getuid())->pw_name;
    options.wineProgram = fs::path();
    auto env = WineEnvironment(xdg);
    // The map is captured by value because the function is kept in the options and called after
    // this one has returned. A name outside the map gives nullopt, so the variables of the process
    // running the tests do not reach the machine.
    options.environment = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return std::make_unique<kernel::Machine>(kernel::Machine::Open(prefix_, options));
  }
  static fs::path HostOf(kernel::Machine& m, const std::string& windowsPath) { return m.HostPath(windowsPath); }

  // The files below a directory, and for each link what lnkinfo reads in it (times left out).
  static std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // Directories are listed too, with empty fields, so a group that holds no links still counts
    // in a comparison.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      std::string fields;
      if (it->path().extension() == ".lnk") {
        auto run = shell_test::Run({"/usr/bin/lnkinfo", it->path().string()});
        auto f = shell_test::LnkinfoFields(run.output);
        // A field lnkinfo does not print is recorded as "(none)", so a link lacking a description
        // differs from one whose description is empty.
        for (const char* name : {"Local path", "Drive type", "Drive serial number", "Description", "Working directory",
                                 "Command line arguments", "Icon location"}) {
          fields += std::string(name) + "=" + (f.count(name) ? f[name] : "(none)") + "\n";
        }
      }
      // Keys are relative to dir with forward slashes, such as "Peer Group/Note.lnk", which makes
      // trees taken at different times comparable.
      out[fs::relative(it->path(), dir).string()] = fields;
    }
    return out;
  }

  static inline std::unique_ptr<testsupport::TempDir> dir_;
  static inline fs::path root_, prefix_, programs_, xvfb_, convert_;
  static inline std::string why_;
};

// Wine goes first: its answers and links are recorded, its links are deleted, and our ProgMan then
// runs the same commands on the same folder. Working in one place keeps paths and drive data in
// the links equal, leaving just the behaviour to differ.
TEST_F(WineShellTest, ProgramManagerGivesWinesStartMenu) {
  // Plain commands are mixed with odd ones: replacing an item that does not exist yet, a blank
  // after the program's name, the same item twice, a missing program, a quote in a group name, and
  // an item added after that group. No expected answers are written down, since Wine's own are the
  // measure.
  const std::vector<std::string> commands = {"[CreateGroup(Peer Group)]",
                                             "[ShowGroup(Peer Group, 1)]",
                                             "[ReplaceItem(Note)]",
                                             "[AddItem(C:\\windows\\notepad.exe ,Note,,,)]",
                                             "[AddItem(notepad.exe,Note,,,)]",
                                             "[AddItem(winhlp32.exe,Help,,,)]",
                                             "[AddItem(C:\\nosuch.exe,Gone,,,)]",
                                             "[CreateGroup(Bad\"Name)]",
                                             "[AddItem(notepad.exe,Lost,,,)]"};
  fs::path programs;
  {
    // This machine is opened just to learn the folder's host path, and its block closes it before
    // Wine starts.
    auto machine = OpenMachine("ours");
    programs = HostOf(*machine, *support::ProgramsFolder(*machine));
  }
  // wineboot may have put entries of its own in the folder. Names seen now are left out of both
  // results below.
  std::set<std::string> before;
  for (const auto& [name, _] : Tree(programs)) before.insert(name);

  std::vector<std::string> args{kWine.string(), (programs_ / "ddeclient.exe").string()};
  args.insert(args.end(), commands.begin(), commands.end());
  const auto run = Wine(args, "wine", 60);
  Stop();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::map<std::string, std::string> wine;
  for (const auto& [name, fields] : Tree(programs)) {
    if (!before.count(name)) wine[name] = fields;
  }
  // A group sorts before the links inside it, so it is removed with its contents first; remove_all
  // on the links that went with it then finds nothing and raises no error.
  for (const auto& [name, _] : wine) fs::remove_all(programs / name);

  std::string ours;
  {
    auto machine = OpenMachine("ours");
    ProgMan progman(*machine);
    for (const auto& command : commands) {
      // Each answer is put in the form ddeclient.exe prints, "command -> ok" or "command -> error
      // 0x4009", so the two transcripts can be compared as text. Whatever failure ours reports is
      // written as that one error.
      ours += command + (progman.ExecuteCommands(command) == DMLERR_NO_ERROR ? " -> ok\n" : " -> error 0x4009\n");
    }
    machine->SaveRegistry();
  }
  std::string theirs = run.output;
  std::erase(theirs, '\r');
  EXPECT_EQ(ours, theirs);
  std::map<std::string, std::string> made;
  for (const auto& [name, fields] : Tree(programs)) {
    if (!before.count(name)) made[name] = fields;
  }
  EXPECT_EQ(made, wine);
  // Two empty maps would also be equal, so one link is asked for by name.
  EXPECT_TRUE(made.count("Peer Group/Note.lnk"));
}

// Our library writes its desktop entries into mine-data while it creates the links. Wine's menu
// builder is then run on those same links and writes into wine-data, and the two outputs are
// compared as entries, icons and menu files.
TEST_F(WineShellTest, DesktopEntriesAreTheMenuBuilders) {
  std::vector<std::pair<std::string, std::string>> links;  // Windows path, host path of our .desktop
  {
    auto machine = OpenMachine("mine");
    // The é in directory, program, group and link names makes both sides carry non-ASCII text
    // through the link and into the desktop entry.
    fs::create_directories(machine->HostPath("C:\\", kernel::Existence::Existing) / "Mélo Dir");
    fs::copy_file(programs_ / "marker.exe",
                  machine->HostPath("C:\\Mélo Dir", kernel::Existence::Existing) / "Mélo.exe");
    support::SupportLibrary library(*machine);
    ASSERT_NE(library.fCreateShellFolder("Menu Group é"), 0);
    // The arguments hold a quoted part with a space, which must still be one argument in the Exec
    // line.
    ASSERT_NE(library.fCreateShellLink("Menu Group é", "App é 1", "C:\\Mélo Dir\\Mélo.exe", "/x \"y z\""), 0);
    ASSERT_NE(library.fCreateShellLink("Menu Group é", "Pad", "notepad.exe", ""), 0);
    // An empty group name puts the link in the Programs folder itself, hence
    // "Programs/Top.desktop" below.
    ASSERT_NE(library.fCreateShellLink("", "Top", "winhlp32.exe", ""), 0);
    fs::copy_file(fs::path(ML_WIN32_FIXTURES_DIR) / "iconmarker.exe",
                  machine->HostPath("C:\\Mélo Dir", kernel::Existence::Existing) / "Icons.exe");
    ASSERT_NE(library.fCreateShellLink("Menu Group é", "Icons", "C:\\Mélo Dir\\Icons.exe", ""), 0);
    // The registry is saved and the machine closed at the end of this block, because Wine works on
    // the same prefix next.
    machine->SaveRegistry();
    const std::string programs = *support::ProgramsFolder(*machine);
    links = {{programs + "\\Menu Group é\\App é 1.lnk", "Programs/Menu Group é/App é 1.desktop"},
             {programs + "\\Menu Group é\\Pad.lnk", "Programs/Menu Group é/Pad.desktop"},
             {programs + "\\Top.lnk", "Programs/Top.desktop"},
             {programs + "\\Menu Group é\\Icons.lnk", "Programs/Menu Group é/Icons.desktop"}};
  }
  for (const auto& [link, desktop] : links) {
    SCOPED_TRACE(link);
    // Without -w: with it, a link whose program has no icon waits for the process that wrote the link to end,
    // and here no Windows process wrote it.
    const auto run = Wine({kWine.string(), "winemenubuilder", link}, "wine", 60);
    Stop();
    const fs::path theirs = root_ / "wine-data" / "applications" / "wine" / desktop;
    const fs::path mine = root_ / "mine-data" / "applications" / "wine" / desktop;
    ASSERT_TRUE(fs::exists(theirs)) << run.output;
    ASSERT_TRUE(fs::exists(mine));
    auto a = shell_test::DesktopFields(testsupport::ReadFile(theirs));
    auto b = shell_test::DesktopFields(testsupport::ReadFile(mine));
    // Exec is compared as a list of arguments, since the same command can be quoted in more than
    // one way. It is then erased from both maps so that the remaining fields can be compared
    // exactly.
    EXPECT_EQ(shell_test::ExecArguments(a["Exec"]), shell_test::ExecArguments(b["Exec"]));
    a.erase("Exec");
    b.erase("Exec");
    EXPECT_EQ(a, b);
  }
  // The same icons, pixel for pixel (the PNG files themselves differ in how they are packed).
  const fs::path theirIcons = root_ / "wine-data" / "icons" / "hicolor";
  const fs::path myIcons = root_ / "mine-data" / "icons" / "hicolor";
  std::set<std::string> theirs, ours;
  for (auto it = fs::recursive_directory_iterator(theirIcons); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) theirs.insert(fs::relative(it->path(), theirIcons).string());
  }
  for (auto it = fs::recursive_directory_iterator(myIcons); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ours.insert(fs::relative(it->path(), myIcons).string());
  }
  // Comparing the relative names covers the size directories as well as the file names. The count
  // after it catches the case where neither side made icons, which this line alone would accept.
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(theirs.size(), 12u);  // four sizes each of winhlp32, notepad and the icon program
  for (const auto& icon : theirs) {
    SCOPED_TRACE(icon);
    // convert unpacks the PNG to raw 8-bit RGBA on its standard output, so compression and chunk
    // order drop out. An empty result means nothing was decoded, which the assertion below turns
    // into a failure before two empty strings could pass as equal.
    const auto pixels = [](const fs::path& png) {
      return shell_test::Run({convert_.string(), png.string(), "-depth", "8", "rgba:-"}).output;
    };
    const std::string expected = pixels(theirIcons / icon);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(pixels(myIcons / icon) == expected);
  }
  // The directory entries and menus, file for file.
  for (const char* dir : {"data/desktop-directories", "config/menus/applications-merged"}) {
    for (auto it = fs::directory_iterator(root_ / ("wine-" + std::string(dir))); it != fs::directory_iterator(); ++it) {
      const fs::path mine = root_ / ("mine-" + std::string(dir)) / it->path().filename();
      // Both tests run Wine with the "wine" menu directories, so entries for the Peer Group can be
      // here, depending on which tests ran before.
      if (it->path().filename().string().find("Peer") != std::string::npos) continue;  // the other test's
      EXPECT_EQ(testsupport::ReadFile(mine), testsupport::ReadFile(it->path())) << it->path();
    }
  }
}

// The link is made by our library and started by Wine's shell, which has to find the program, its
// working directory and its arguments in it. The proof is a file that marker.exe writes.
TEST_F(WineShellTest, WineStartsOurLink) {
  fs::path link;
  fs::path marker;
  {
    auto machine = OpenMachine("start");
    const fs::path dir = machine->HostPath("C:\\", kernel::Existence::Existing) / "marker dir";
    fs::create_directories(dir);
    fs::copy_file(programs_ / "marker.exe", dir / "marker.exe", fs::copy_options::overwrite_existing);
    marker = dir / "out.txt";
    // Removing an earlier result means that the file found at the end was written by this run.
    fs::remove(marker);
    support::SupportLibrary library(*machine);
    // The output name is relative, so it ends up in "marker dir" just when the link carries the
    // right working directory. The second argument has a space and must arrive in one piece.
    ASSERT_NE(library.fCreateShellLink("", "Marker", "C:\\marker dir\\marker.exe", "out.txt \"two words\""), 0);
    link = HostOf(*machine, *support::ProgramsFolder(*machine) + "\\Marker.lnk");
    machine->SaveRegistry();
  }
  // /unix lets start take the link's host path in place of a Windows one.
  const auto run = Wine({kWine.string(), "start", "/wait", "/unix", link.string()}, "start", 60);
  // start does not wait for a program it starts through a link (the shell hands it no process), so the server
  // is left to end with the program rather than killed.
  WaitForServer();
  // If the wait ran out of time, the program may still be running; this ends it before the file is
  // read.
  Stop();
  ASSERT_TRUE(fs::exists(marker)) << run.exitCode << " " << run.timedOut << " " << run.output;
  std::string text = testsupport::ReadFile(marker);
  std::erase(text, '\r');                                            // a Windows program's text file
  EXPECT_NE(text.find("\ntwo words\n"), std::string::npos) << text;  // the arguments, in the working directory
}

}  // namespace
}  // namespace platform::dde
