// Placing the installation log in the application directory and registering the removal utility on it, over the
// real file services, registry and log writer; the logs are read back as the removal utility reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/LogActions.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "log/LogPlacement.h"
#include "platform/dde/ProgMan.h"
#include "platform/registry/Registry.h"
#include "platform/support/LogWriter.h"
#include "platform/support/ShellFolders.h"
#include "platform/toolkit/MessageBox.h"
#include "support/SetupHarness.h"

namespace setuplog {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace tk = platform::toolkit;
using platform::support::LogAction;
using platform::support::LogActionState;
using platform::support::LogContents;
using platform::support::LogMessageKind;
using platform::support::LogReader;

constexpr const char* kAppName = "Melodora32";
constexpr const char* kCaption = "Melodora32 Setup";
constexpr const char* kAppDir = "C:\\Program Files\\Melodora32\\";
constexpr const char* kTempLog = "C:\\windows\\MLSETUP.LOG";
constexpr const char* kRemoval = "C:\\windows\\QLREMOVE.EXE";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallFull = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kEarlierAction = "\"C:\\Program Files\\Melodora32\"";

std::string Placed(const char* name) { return std::string(kAppDir) + name; }

// A first installation at its end: logging runs in the temporary log, which already records the application
// directory, and the user answers every box with OK (Yes where a quit asks to be confirmed) unless a test says
// otherwise first.
class Installation {
 public:
  Installation() {
    h.setup.strAppName = kAppName;
    h.setup.strSetupCaption = kCaption;
    h.setup.strDestinationDir = kAppDir;
    h.setup.strLogFile = kTempLog;
    h.setup.strRemovalExe = kRemoval;
    fs::create_directories(h.Host(kAppDir));
    h.WriteFile(kTempLog, "");
    common::StartLogging(h.setup, kTempLog);
    common::NewLogAction(h.setup, "CreateDir", kEarlierAction);
    common::CommitLogAction(h.setup);
  }

  void UseProgramManager(bool fGroupCreated) {
    SetRegistryText(reg::HKEY_CURRENT_USER, "Software\\Wine", "Version", "nt351");
    h.setup.fGroupCreated = fGroupCreated;
  }

  void SetRegistryText(reg::HKEY root, const std::string& path, const char* name, const std::string& value) {
    reg::Registry& r = h.machine.Reg();
    reg::HKEY key = 0;
    ASSERT_EQ(r.RegCreateKeyA(root, path.c_str(), &key), 0);
    ASSERT_EQ(r.RegSetValueExA(key, name, 0, reg::REG_SZ, reinterpret_cast<const platform::BYTE*>(value.c_str()),
                               static_cast<platform::DWORD>(value.size() + 1)),
              0);
    r.RegCloseKey(key);
  }
  void AddUninstallEntry(const std::string& subKey, const std::string& displayName) {
    SetRegistryText(reg::HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\" + subKey, "DisplayName", displayName);
  }

  // The values of an uninstall sub key; none when the key does not exist.
  std::optional<std::map<std::string, std::string>> Entry(const std::string& subKey) const {
    const auto values = h.machine.Reg().Values(reg::HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\" + subKey);
    if (!values) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const reg::ValueInfo& v : *values) {
      std::string text(v.data.begin(), v.data.end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      out[v.name] = text;
    }
    return out;
  }
  std::vector<std::string> EntryNames() const {
    return h.machine.Reg().SubKeys(reg::HKEY_LOCAL_MACHINE, kUninstall).value_or(std::vector<std::string>{});
  }

  // Runs the placing; the exit code it ended the installation with, or nothing when it returned.
  std::optional<int> Place() {
    for (int i = 0; i < 12; ++i) {
      h.driver.OnBox([](const tk::MessageBoxRequest& box) -> std::optional<int> {
        return (box.style & 15) == tk::MB_YESNO ? tk::IDYES : tk::IDOK;
      });
    }
    try {
      PlaceInstallLog(h.setup);
    } catch (const common::SetupExit& e) {
      return e.Code();
    }
    return std::nullopt;
  }

  LogContents ReadLog(const std::string& windowsPath) const {
    return LogReader::ReadFile(h.Host(windowsPath).string());
  }

  // Whether a box with the message's text was shown, as an error box with OK under the setup caption.
  bool ShownError(const std::string& text) const {
    for (const tk::MessageBoxRequest& box : h.Boxes()) {
      if (box.text == text) return box.style == (tk::MB_ICONEXCLAMATION | tk::MB_OK) && box.title == kCaption;
    }
    return false;
  }
  bool Shown(int message) const {
    for (const tk::MessageBoxRequest& box : h.Boxes()) {
      if (box.text == common::LoadMessageText(message) || box.text.starts_with(common::LoadMessageText(message)))
        return true;
    }
    return false;
  }

  testsupport::SetupHarness h;
};

const LogAction* FindAction(const LogContents& log, const std::string& key, const std::string& data) {
  for (const LogAction& a : log.actions)
    if (a.key == key && a.data == data) return &a;
  return nullptr;
}

// An error box's text is logged with the user's answer on a line of its own.
bool LoggedError(const LogContents& log, const std::string& text) {
  for (const auto& m : log.messages)
    if (m.kind == LogMessageKind::Error && m.text.starts_with(text + "\n")) return true;
  return false;
}

// ---- Choosing the name ----

TEST(PlaceInstallLog, TakesTheFirstFreeNameAndContinuesLoggingThere) {
  struct Case {
    std::vector<const char*> existing;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "QLREMOVE.LOG"},
      {{"QLREMOVE.LOG"}, "QLREMOVE.000"},
      {{"QLREMOVE.LOG", "QLREMOVE.000"}, "QLREMOVE.001"},
      {{"qlremove.log", "QLREMOVE.000", "QLREMOVE.002"}, "QLREMOVE.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Installation inst;
    for (const char* name : c.existing) inst.h.WriteFile(Placed(name), "an earlier installation's log");

    EXPECT_EQ(inst.Place(), std::nullopt);
    EXPECT_TRUE(inst.h.Boxes().empty());

    const std::string placed = Placed(c.expected);
    EXPECT_EQ(inst.h.setup.strLogFile, placed);
    EXPECT_FALSE(inst.h.Exists(kTempLog));
    for (const char* name : c.existing) EXPECT_EQ(inst.h.ReadFile(Placed(name)), "an earlier installation's log");

    // Logging goes on in the copy: what comes next lands there, after what the temporary log held.
    common::NewLogAction(inst.h.setup, "CreateDir", "\"C:\\Program Files\\Melodora32\\Data\"");
    common::CommitLogAction(inst.h.setup);
    common::StopLogging(inst.h.setup);
    const LogContents log = inst.ReadLog(placed);
    ASSERT_FALSE(log.problem.has_value()) << log.problem->description;
    const LogAction* earlier = FindAction(log, "CreateDir", kEarlierAction);
    const LogAction* later = FindAction(log, "CreateDir", "\"C:\\Program Files\\Melodora32\\Data\"");
    ASSERT_NE(earlier, nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_LT(earlier->openLine, later->openLine);
    EXPECT_EQ(later->state, LogActionState::Committed);
  }
}

TEST(PlaceInstallLog, EveryNameTakenIsFatalAndDeletesNothing) {
  Installation inst;
  std::vector<std::string> names{Placed("QLREMOVE.LOG")};
  for (int n = 0; n <= 999; ++n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", n);
    names.push_back(Placed("QLREMOVE.") + digits);
  }
  for (const std::string& name : names) inst.h.WriteFile(name, name);

  EXPECT_EQ(inst.Place(), common::kExitFatal);
  EXPECT_TRUE(inst.ShownError(common::LoadMessageText(467, kTempLog)));
  for (const std::string& name : names) ASSERT_EQ(inst.h.ReadFile(name), name);
  EXPECT_EQ(inst.h.setup.strLogFile, kTempLog);
  EXPECT_TRUE(inst.h.Exists(kTempLog));
  EXPECT_TRUE(inst.EntryNames().empty());
  // The log that the removal utility is given holds the installation and the failure.
  const LogContents log = inst.ReadLog(kTempLog);
  EXPECT_NE(FindAction(log, "CreateDir", kEarlierAction), nullptr);
  EXPECT_TRUE(LoggedError(log, common::LoadMessageText(467, kTempLog)));
  EXPECT_TRUE(log.fEnded);
}

// ---- A copy that cannot take over ----

TEST(PlaceInstallLog, ACopyThatLoggingCannotMoveToIsDeletedAndTheTemporaryLogKept) {
  struct Case {
    const char* name;
    bool fAppDirMissing;     // the copy itself fails
    bool fDeclineFirstQuit;  // the log check's quit offer is declined, so the placing sees the failure itself
    int expectedExit;
  };
  const Case cases[] = {
      {"the copy fails", true, false, common::kExitFatal},
      {"logging cannot move, the user goes on", false, true, common::kExitFatal},
      {"logging cannot move, the user quits", false, false, common::kExitUserAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    if (c.fAppDirMissing) {
      fs::remove_all(inst.h.Host(kAppDir));
    } else {
      // The file named as the current log is no installation log, so the writer refuses its copy and goes on in
      // the file it has been writing.
      inst.h.setup.strLogFile = "C:\\windows\\NOTALOG.TXT";
      inst.h.WriteFile(inst.h.setup.strLogFile, "not a log\n");
    }
    if (c.fDeclineFirstQuit) {
      inst.h.driver.Answer(tk::IDOK);  // 507
      inst.h.driver.Answer(tk::IDNO);  // do not quit
    }

    EXPECT_EQ(inst.Place(), c.expectedExit);
    EXPECT_FALSE(inst.h.Exists(Placed("QLREMOVE.LOG")));
    EXPECT_EQ(inst.ShownError(common::LoadMessageText(467, inst.h.setup.strLogFile)),
              c.expectedExit == common::kExitFatal);
    EXPECT_TRUE(inst.EntryNames().empty());
    // The log that was written all along still holds everything.
    EXPECT_TRUE(inst.h.Exists(kTempLog));
    EXPECT_NE(FindAction(inst.ReadLog(kTempLog), "CreateDir", kEarlierAction), nullptr);
  }
}

// ---- The uninstall entry ----

TEST(RegisterRemovalUtility, TakesTheFirstFreeEntryNumber) {
  Installation inst;
  inst.AddUninstallEntry("QLREMOVE #1", "Other one");
  inst.AddUninstallEntry("QLREMOVE #2", "Other two");
  inst.AddUninstallEntry("QLREMOVE #4", "Other four");

  ASSERT_EQ(inst.Place(), std::nullopt);
  const auto entry = inst.Entry("QLREMOVE #3");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->at("DisplayName"), kAppName);
  EXPECT_EQ(inst.Entry("QLREMOVE #1")->at("DisplayName"), "Other one");
  EXPECT_EQ(inst.Entry("QLREMOVE #2")->at("DisplayName"), "Other two");
  EXPECT_EQ(inst.Entry("QLREMOVE #4")->at("DisplayName"), "Other four");
  EXPECT_EQ(inst.Entry("QLREMOVE #4")->count("UninstallString"), 0u);
}

TEST(RegisterRemovalUtility, DisplayNameIsMadeUniqueIgnoringCase) {
  const std::string withDir = std::string(kAppName) + " (" + kAppDir + ")";
  struct Case {
    std::vector<std::string> taken;  // display names of other programs' entries
    std::string expected;
  };
  const Case cases[] = {
      {{}, kAppName},
      {{"Another Catalogue"}, kAppName},
      {{"MELODORA32"}, withDir},
      {{"melodora32", "MELODORA32 (c:\\program files\\melodora32\\)"}, withDir + " #3"},
      {{"Melodora32", withDir, withDir + " #3"}, withDir + " #4"},
      // Only a whole name is taken.
      {{"Melodora32 Player", withDir + " #3"}, kAppName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Installation inst;
    for (std::size_t i = 0; i < c.taken.size(); ++i) inst.AddUninstallEntry("Program" + std::to_string(i), c.taken[i]);
    // An entry without a display name takes no name away.
    inst.SetRegistryText(reg::HKEY_LOCAL_MACHINE, std::string(kUninstall) + "\\Nameless", "UninstallString", "x");

    ASSERT_EQ(inst.Place(), std::nullopt);
    EXPECT_EQ(inst.Entry("QLREMOVE #1")->at("DisplayName"), c.expected);
  }
}

TEST(RegisterRemovalUtility, UninstallStringNamesThePlacedLogWithoutWaiting) {
  struct Case {
    const char* removal;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\windows\\QLREMOVE.EXE", "C:\\windows\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" "},
      {"C:\\Setup Files\\QLREMOVE.EXE",
       "\"C:\\Setup Files\\QLREMOVE.EXE\" -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" "},
      {"C:\\Setup,1\\QLREMOVE.EXE",
       "\"C:\\Setup,1\\QLREMOVE.EXE\" -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removal);
    Installation inst;
    inst.h.setup.strRemovalExe = c.removal;
    ASSERT_EQ(inst.Place(), std::nullopt);
    EXPECT_EQ(inst.Entry("QLREMOVE #1")->at("UninstallString"), c.expected);
  }
}

TEST(RegisterRemovalUtility, LogsBothValuesButNotTheKeys) {
  Installation inst;
  ASSERT_EQ(inst.Place(), std::nullopt);
  common::StopLogging(inst.h.setup);

  const LogContents log = inst.ReadLog(Placed("QLREMOVE.LOG"));
  ASSERT_FALSE(log.problem.has_value()) << log.problem->description;
  const std::string key = std::string(kUninstallFull) + "\\QLREMOVE #1";
  for (const char* value : {"DisplayName", "UninstallString"}) {
    SCOPED_TRACE(value);
    const LogAction* action = FindAction(log, "RegValue", common::Q2(key, value));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->state, LogActionState::Committed);
  }
  for (const LogAction& a : log.actions) EXPECT_NE(a.key, "RegKey") << a.data;
}

TEST(RegisterRemovalUtility, AnEntryThatCannotBeMadeIsFatalAfterTheRegistryError) {
  Installation inst;
  // A registry link that leads nowhere where the entry would go: it can be neither opened nor created.
  inst.h.machine.SaveRegistry();
  {
    std::ofstream hive(inst.h.prefixDir / "system.reg", std::ios::app | std::ios::binary);
    hive << "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\QLREMOVE #1] 1700000000\n"
            "#time=1d9f5a1b2c3d4e5\n#link\n\"SymbolicLinkValue\"=hex(6):5c,00\n";
  }
  inst.h.machine.Reg().Reload();

  EXPECT_EQ(inst.Place(), common::kExitFatal);
  std::vector<std::string> texts;
  for (const tk::MessageBoxRequest& box : inst.h.Boxes()) texts.push_back(box.text);
  const auto registryError = std::find(texts.begin(), texts.end(), common::LoadMessageText(462));
  const auto entryError = std::find(texts.begin(), texts.end(), common::LoadMessageText(455));
  ASSERT_NE(entryError, texts.end());
  EXPECT_LT(registryError, entryError);
  EXPECT_TRUE(inst.ShownError(common::LoadMessageText(455)));
  EXPECT_EQ(inst.EntryNames(), std::vector<std::string>{"QLREMOVE #1"});
  EXPECT_EQ(inst.h.setup.strLogFile, Placed("QLREMOVE.LOG"));
}

TEST(RegisterRemovalUtility, ALogWithoutALongFormRegistersNothing) {
  Installation inst;
  inst.AddUninstallEntry("QLREMOVE #1", "Other one");
  EXPECT_FALSE(fRegisterRemovalUtility(inst.h.setup, kRemoval, Placed("MISSING.LOG")));
  EXPECT_EQ(inst.EntryNames(), std::vector<std::string>{"QLREMOVE #1"});
  EXPECT_TRUE(inst.h.Boxes().empty());
}

// ---- Program Manager ----

TEST(RegisterRemovalUtility, UnderProgramManagerTheRemovalIconGoesIntoTheApplicationsGroup) {
  Installation inst;
  inst.UseProgramManager(true);
  platform::dde::ProgMan progman(inst.h.machine);
  tk::DdeServices services;
  progman.RegisterWith(services);
  inst.h.toolkit.SetDdeClient(&services);
  // The group as the main sequence made it.
  ASSERT_EQ(progman.ExecuteCommands("[CreateGroup(Melodora32)]"), platform::dde::DMLERR_NO_ERROR);
  inst.h.setup.CurrentGroupName = kAppName;
  inst.h.WriteFile(kRemoval, "MZ");

  EXPECT_EQ(inst.Place(), std::nullopt);
  EXPECT_TRUE(inst.h.Boxes().empty());
  EXPECT_TRUE(inst.EntryNames().empty());
  const std::string placed = Placed("QLREMOVE.LOG");
  EXPECT_EQ(inst.h.setup.strLogFile, placed);
  const auto log = inst.ReadLog(placed);  // FindAction points into it
  const LogAction* item = FindAction(log, "ProgManItem", "\"Melodora32\", \"Remove Melodora32\"");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->state, LogActionState::Committed);
  const auto programs = platform::support::ProgramsFolder(inst.h.machine);
  ASSERT_TRUE(programs.has_value());
  EXPECT_TRUE(inst.h.Exists(*programs + "\\Melodora32\\Remove Melodora32.lnk"));
}

TEST(RegisterRemovalUtility, UnderProgramManagerWithoutAGroupTheRemovalGetsTheCompleteLog) {
  Installation inst;
  inst.UseProgramManager(false);

  EXPECT_EQ(inst.Place(), common::kExitFatal);
  const std::string text = common::LoadMessageText(508, kRemoval);
  EXPECT_TRUE(inst.ShownError(text));
  EXPECT_FALSE(inst.Shown(456));
  EXPECT_FALSE(inst.Shown(455));
  EXPECT_TRUE(inst.EntryNames().empty());

  // The quit hands the removal utility the placed log: it has the records from before the move and the
  // failure after it, and it ends where logging stopped. The temporary log is gone.
  const std::string placed = Placed("QLREMOVE.LOG");
  EXPECT_EQ(inst.h.setup.strLogFile, placed);
  EXPECT_FALSE(inst.h.Exists(kTempLog));
  const LogContents log = inst.ReadLog(placed);
  ASSERT_FALSE(log.problem.has_value()) << log.problem->description;
  EXPECT_NE(FindAction(log, "CreateDir", kEarlierAction), nullptr);
  EXPECT_TRUE(LoggedError(log, text));
  EXPECT_TRUE(log.fEnded);
}

}  // namespace
}  // namespace setuplog
