// Program groups and icons over the prefix: the shell switch of the Windows version, the Program Manager
// conversation as it is spoken, links read back by lnkinfo, and the application path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/LogActions.h"
#include "common/Messages.h"
#include "common/Setup.h"
#include "integration/AppPath.h"
#include "integration/ProgramGroups.h"
#include "platform/base/RuntimeError.h"
#include "platform/registry/Registry.h"
#include "platform/support/LogWriter.h"
#include "platform/support/ShellFolders.h"
#include "platform/toolkit/Controls.h"
#include "platform/toolkit/Dde.h"
#include "platform/toolkit/Form.h"
#include "support/Process.h"
#include "support/SetupHarness.h"
#include "support/WinePeer.h"

namespace integration {
namespace {

namespace tk = platform::toolkit;
namespace reg = platform::registry;
using platform::support::LogAction;
using platform::support::LogActionState;
using platform::support::LogReader;

namespace fs = std::filesystem;

constexpr const char* kLog = "C:\\windows\\MLSETUP.LOG";

// Runs a program (never through a shell), its standard output into a file; its exit status.
int RunToFile(const std::vector<std::string>& argv, const fs::path& output) {
  // The arguments go over as a list, so a path with blanks stays one argument without quoting.
  testsupport::RunOptions options;
  options.out = testsupport::Sink::File;
  options.outFile = output;
  return testsupport::Execute(argv, options).exitCode;
}

// Records every conversation's commands; the first `refusals` initiates find nobody.
struct RecordingDde : tk::DdeClient {
  struct Conversation : tk::DdeConversation {
    // The code under test owns the conversation and destroys it, so what it hears is kept in the
    // client, which outlives it and can be inspected afterwards.
    RecordingDde& owner;
    explicit Conversation(RecordingDde& o) : owner(o) {}
    tk::DdeResult Execute(std::string_view command, int timeout) override {
      owner.commands.emplace_back(command);
      owner.timeouts.push_back(timeout);
      // ReplaceItem is refused as it would be when the group holds no such item. The caller has to
      // accept that and still send AddItem.
      return command.starts_with("[ReplaceItem") ? tk::DdeResult::Refused : tk::DdeResult::Done;
    }
  };
  std::unique_ptr<tk::DdeConversation> Initiate(std::string_view app, std::string_view topic) override {
    ++initiates;
    // The attempt is counted before it is judged, so refused ones show up in the total. A wrong
    // application or topic finds nobody either.
    if (initiates <= refusals || app != "PROGMAN" || topic != "PROGMAN") return nullptr;
    return std::make_unique<Conversation>(*this);
  }
  // With 3, attempts one to three fail and the fourth connects.
  int refusals = 0;
  int initiates = 0;
  std::vector<std::string> commands;
  std::vector<int> timeouts;
};

// Supplies the label that the Program Manager functions use as the end of their DDE link. The
// tests look at it afterwards to see that the link was taken down.
class frmDde : public tk::Form {
 public:
  explicit frmDde(tk::Toolkit& app) : tk::Form(app, tk::FormDesign("frmConductor")) {}
  tk::Label lblDDE{*this, tk::Design("lblDDE", 0, 0, 100, 100).Hidden()};
};

class ProgramGroupsTest : public ::testing::Test {
 protected:
  ProgramGroupsTest() {
    h.setup.strSetupCaption = "Melodora32 Setup";
    h.toolkit.SetDdeClient(&dde);
    common::StartLogging(h.setup, kLog);
  }
  // Writes Wine's own setting for the Windows version to report, which decides the path taken:
  // "nt351" leads to Program Manager and "win98" to shell folders and links. It has to run before
  // the first group or icon is made.
  void SetVersion(const char* version) {
    reg::HKEY key = 0;
    ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_CURRENT_USER, "Software\\Wine", &key), 0);
    h.machine.Reg().RegSetValueExA(key, "Version", 0, reg::REG_SZ, reinterpret_cast<const platform::BYTE*>(version),
                                   static_cast<platform::DWORD>(std::string(version).size() + 1));
    // The size above counts the terminating NUL, as a REG_SZ value requires.
    h.machine.Reg().RegCloseKey(key);
  }
  // Reads the log file afresh at each call, so the result holds the actions written up to that
  // moment.
  std::vector<LogAction> Actions() { return LogReader::ReadFile(h.Host(kLog).string()).actions; }
  std::string Programs() { return *platform::support::ProgramsFolder(h.machine); }

  testsupport::SetupHarness h;
  RecordingDde dde;
  // Declared after the harness because it is built from the harness's toolkit, and members are
  // initialised in order of declaration.
  frmDde form{h.toolkit};
};

TEST_F(ProgramGroupsTest, ProgramManagerHearsTheExactCommandsAndEveryActionIsCommitted) {
  SetVersion("nt351");
  h.WriteFile("C:\\Program Files\\Melodora32\\Melodora32.exe", "MZ");
  dde.refusals = 3;  // Program Manager still starting
  CreateProgramGroup(h.setup, form, "Melodora32", "Melodora32.GRP");
  EXPECT_EQ(h.setup.CurrentGroupName, "Melodora32");
  CreateProgramIcon(h.setup, form, "C:\\Program Files\\Melodora32\\Melodora32.exe", "", "Melodora32");
  // The last argument turns logging off for this icon: its commands are still sent, but no action
  // is recorded.
  CreateProgramIcon(h.setup, form, "C:\\Program Files\\Melodora32\\Melodora32.exe", "/x \"a b\"", "Say \"Hi\"", false);
  // A program that does not exist raises an error before Program Manager is contacted, so the
  // command list and the attempt count below contain nothing from it.
  EXPECT_THROW(CreateProgramIcon(h.setup, form, "C:\\missing.exe", "", "Missing"), platform::RuntimeError);

  // Asked for after the file was written, and computed instead of spelled out because the short
  // name is assigned by the machine. It has no blanks that could be taken for the start of the
  // arguments.
  const std::string shortExe = *h.machine.ShortPath("C:\\Program Files\\Melodora32\\Melodora32.exe");
  const std::vector<std::string> expected = {
      "[CreateGroup(Melodora32)]",
      "[ShowGroup(Melodora32, 1)]",
      "[ReplaceItem(Melodora32)]",
      "[AddItem(" + shortExe + " ,Melodora32,,,)]",  // empty arguments: the short path and one blank
      "[ReplaceItem(Say \"Hi\")]",
      "[AddItem(" + shortExe + " /x \"a b\",Say \"Hi\",,,)]",
  };
  EXPECT_EQ(dde.commands, expected);
  // The group needs four attempts, three without an answer and one that connects, and the two
  // icons need one each: 4 + 1 + 1 = 6. CreateGroup and ShowGroup share a conversation.
  EXPECT_EQ(dde.initiates, 6);  // four refused, then one per conversation
  for (int t : dde.timeouts) EXPECT_EQ(t, 10000);
  // Mode 0 and an empty topic mean that the link is closed, so a later conversation can start from
  // a clean label.
  EXPECT_EQ(form.lblDDE.LinkMode(), 0);
  EXPECT_EQ(form.lblDDE.LinkTopic(), "");
  // Each increase of the busy count must be matched, also on the way out of the call that threw;
  // otherwise the hourglass would stay on.
  EXPECT_EQ(h.setup.busyCursor.intBusyCount, 0);

  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 2u);  // the unlogged item left nothing
  EXPECT_EQ(actions[0].key, "ProgManGroup");
  EXPECT_EQ(actions[0].data, "\"Melodora32\"");
  EXPECT_EQ(actions[1].key, "ProgManItem");
  // An item is logged with its group first and its title second, since the title alone would not
  // say where to remove it.
  EXPECT_EQ(actions[1].data, "\"Melodora32\", \"Melodora32\"");
  for (const auto& a : actions) EXPECT_EQ(a.state, LogActionState::Committed);
  // The refused ReplaceItem commands must not be reported to the user.
  EXPECT_TRUE(h.Boxes().empty());
}

TEST_F(ProgramGroupsTest, NobodyAnsweringIsTriedTwentyTimesAndStillCommitted) {
  SetVersion("nt351");
  // Far more refusals than attempts, so the limit inside the function ends the loop and not the
  // arrival of an answer.
  dde.refusals = 1000;
  CreateProgramGroup(h.setup, form, "Melodora32", "Melodora32.GRP");
  EXPECT_EQ(dde.initiates, 20);
  EXPECT_TRUE(dde.commands.empty());
  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 1u);
  // Giving up is not treated as an error: the call returns normally and its action is closed as
  // committed instead of being left open.
  EXPECT_EQ(actions[0].state, LogActionState::Committed);
}

TEST_F(ProgramGroupsTest, TheNewShellMakesFoldersAndLinksThatLnkinfoReads) {
  SetVersion("win98");
  h.WriteFile("C:\\Program Files\\Melodora32\\Melodora32.exe", "MZ");
  // A double quote cannot stand in a file name, so the folder gets an apostrophe instead. The
  // changed name becomes the current group, where the icon below has to find it.
  CreateProgramGroup(h.setup, form, "Melo\"dora", "X.GRP");
  EXPECT_EQ(h.setup.CurrentGroupName, "Melo'dora");
  CreateProgramIcon(h.setup, form, "C:\\Program Files\\Melodora32\\Melodora32.exe", "/open readme.txt", "Say \"Hi\"");
  // An empty name selects the Programs folder itself. It resets the current group but adds no
  // action, which is why two are expected below.
  CreateShellFolder(h.setup, "");
  EXPECT_EQ(h.setup.CurrentGroupName, "");
  EXPECT_TRUE(dde.commands.empty());

  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].key, "ShellFolder");
  EXPECT_EQ(actions[0].data, "\"Melo'dora\"");
  EXPECT_EQ(actions[1].key, "ShellLink");
  EXPECT_EQ(actions[1].data, "\"Melo'dora\", \"Say \"Hi\"\"");  // the title as given

  // The file name has its quotes replaced like the folder's, while the log above keeps the title
  // unchanged.
  const std::string link = Programs() + "\\Melo'dora\\Say 'Hi'.lnk";
  ASSERT_TRUE(h.Exists(link));
  const fs::path lnkinfo = "/usr/bin/lnkinfo";
  // The external reader is required only from here on, so the folder, log and link checks above
  // run without it.
  ML_REQUIRE_PEER(fs::exists(lnkinfo), "lnkinfo (liblnk-utils) is not installed");
  const fs::path output = h.root.Path() / "lnkinfo.txt";
  EXPECT_EQ(RunToFile({lnkinfo.string(), h.Host(link).string()}, output), 0);
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("C:\\Program Files\\Melodora32\\Melodora32.exe"), std::string::npos) << text;
  EXPECT_NE(text.find("/open readme.txt"), std::string::npos) << text;
}

TEST_F(ProgramGroupsTest, BadNamesStayInsideAndTakeTheirErrorPaths) {
  SetVersion("win98");
  h.WriteFile("C:\\app.exe", "MZ");
  // Ignore the icon; Retry, then Cancel confirmed, for the group.
  h.driver.OnBox([](const tk::MessageBoxRequest&) -> std::optional<int> { return tk::IDIGNORE; });
  h.setup.CurrentGroupName = "Group";
  // Creates the folder directly through the support library and sets the current group by hand, so
  // the links have a place to go without a group action in the log.
  ASSERT_NE(h.support.fCreateShellFolder("Group"), 0);
  // The backslashes would make this title a path leading out of the group. It must end in the
  // error box, and the Ignore answer then aborts the action and returns to the caller.
  CreateShellLink(h.setup, "C:\\app.exe", "", "..\\..\\escape");
  ASSERT_EQ(h.Boxes().size(), 1u);
  EXPECT_EQ(h.Boxes()[0].text, common::LoadMessageText(466, "..\\..\\escape"));
  EXPECT_EQ(h.Boxes()[0].style, tk::MB_ICONEXCLAMATION | tk::MB_ABORTRETRYIGNORE);
  EXPECT_EQ(Actions().back().state, LogActionState::Aborted);
  CreateShellLink(h.setup, "C:\\app.exe", "", "a..b");  // dots inside a name stay inside the group
  EXPECT_TRUE(h.Exists(Programs() + "\\Group\\a..b.lnk"));
  EXPECT_FALSE(h.Exists(Programs() + "\\..\\..\\escape.lnk"));
}

TEST_F(ProgramGroupsTest, TheApplicationPathHoldsTheExecutableAndTheSearchPath) {
  struct Case {
    const char* version;
    const char* dir;
    const char* path;
    bool written;
  } cases[] = {
      {"win98", "C:\\Program Files\\Melodora32", "C:\\Melodora\\Bin", true},
      {"win98", "C:\\Program Files\\Melodora32\\", "", true},
      {"nt351", "C:\\Program Files\\Melodora32\\", "C:\\x", false},
  };
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Melodora32.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.dir + " " + c.path);
    // Each row gets its own machine and log. With a shared one, the key written by the first row
    // would still be there when the last row expects none.
    testsupport::SetupHarness fresh;
    fresh.setup.strSetupCaption = "Melodora32 Setup";
    reg::HKEY k = 0;
    ASSERT_EQ(fresh.machine.Reg().RegCreateKeyA(reg::HKEY_CURRENT_USER, "Software\\Wine", &k), 0);
    // The size 6 fits because both version names have five characters and a NUL. A row with a
    // longer name would need a different number.
    fresh.machine.Reg().RegSetValueExA(k, "Version", 0, reg::REG_SZ, reinterpret_cast<const platform::BYTE*>(c.version),
                                       6);
    fresh.machine.Reg().RegCloseKey(k);
    common::StartLogging(fresh.setup, kLog);
    RegisterAppPath(fresh.setup, "Melodora32.exe", c.dir, c.path);
    const auto values = fresh.machine.Reg().Values(reg::HKEY_LOCAL_MACHINE, key);
    // The older shell does not use application paths, so the key must be missing altogether and
    // not merely empty.
    ASSERT_EQ(values.has_value(), c.written);
    if (!c.written) {
      EXPECT_TRUE(LogReader::ReadFile(fresh.Host(kLog).string()).actions.empty());
      continue;
    }
    std::vector<std::pair<std::string, std::string>> got;
    // The stored data ends with a NUL, which is dropped so that it compares equal to a plain
    // string.
    for (const auto& v : *values) got.emplace_back(v.name, std::string(v.data.begin(), v.data.end() - 1));
    // The unnamed default value holds the full path of the program. Directories with and without a
    // closing backslash must both lead to it with a single separator.
    std::vector<std::pair<std::string, std::string>> want = {{"", "C:\\Program Files\\Melodora32\\Melodora32.exe"}};
    // An empty search path must leave no "Path" value behind, not an empty one.
    if (*c.path) want.emplace_back("Path", c.path);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(fresh.Boxes().empty());
  }
}

}  // namespace
}  // namespace integration
