// The old catalogue through a whole life of the installation, with the real programs: melodora-setup installs the
// sample distribution and converts the catalogue it finds in C:\melodora\ (the demo's answers), then the removal
// utility it placed in the prefix is run as the uninstall entry names it. The settings go with the removal; the
// converted database, which changed after it was installed, stays and is reported kept; the old catalogue is
// never written, byte for byte; and nothing else of the installation is left in the prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/guarantee/PrefixSnapshot.h"
#include "platform/dao/Dao.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/Process.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/OldCatalogue.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace kernel = platform::kernel;
namespace registry = platform::registry;

using testsupport::SampleMediaDir;

// Runs a program with its standard error going to a file; its exit status.
int RunWithErrorsTo(const kernel::HostCommand& command, const fs::path& errors) {
  std::vector<std::string> argv{command.program.string()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  testsupport::RunOptions options;
  options.env = command.setEnv;
  options.workingDirectory = command.workDir;
  options.nullInput = true;
  options.err = testsupport::Sink::File;
  options.errFile = errors;
  return testsupport::Execute(argv, options).exitCode;
}

const char* const kOptionsKey = R"(Software\Program Settings\Melodora32\Options)";
const char* const kViewsKey = R"(Software\Program Settings\Melodora32\Views)";
const char* const kDatabase = R"(C:\Program Files\Melodora32\Melodora32.mdb)";

// The string values of a key of the current user, or nothing when the key is not there.
std::optional<std::map<std::string, std::string>> UserValues(const fs::path& prefix, const char* key) {
  kernel::Machine machine = kernel::Machine::Open(prefix);
  const auto values = machine.Reg().Values(registry::HKEY_CURRENT_USER, key);
  if (!values) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const registry::ValueInfo& v : *values) out[v.name] = std::string(v.data.begin(), v.data.end()).c_str();
  return out;
}

// The removal utility's command line as the uninstall entry gives it.
std::vector<std::string> UninstallCommand(const fs::path& prefix) {
  kernel::Machine machine = kernel::Machine::Open(prefix);
  const char* key = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)";
  for (const std::string& sub :
       machine.Reg().SubKeys(registry::HKEY_LOCAL_MACHINE, key).value_or(std::vector<std::string>{})) {
    for (const registry::ValueInfo& v : machine.Reg()
                                            .Values(registry::HKEY_LOCAL_MACHINE, std::string(key) + "\\" + sub)
                                            .value_or(std::vector<registry::ValueInfo>{})) {
      if (v.name == "UninstallString")
        return kernel::SplitCommandLine(std::string(v.data.begin(), v.data.end()).c_str());
    }
  }
  return {};
}

platform::dao::Variant VersionNumber(const fs::path& database) {
  platform::dao::DBEngine engine;
  platform::dao::Database db = engine.OpenHostDatabase(database);
  platform::dao::Recordset rs = db.OpenTable("DBVersion");
  return rs.Fields("VersionNumber").Value();
}

long RecordCount(const fs::path& database, const char* table) {
  platform::dao::DBEngine engine;
  platform::dao::Database db = engine.OpenHostDatabase(database);
  return db.OpenTable(table).RecordCount();
}

TEST(CatalogueRun, AConvertedCatalogueOutlivesTheRemovalAndTheOldOneIsNeverWritten) {
  testsupport::TempDir root;
  const fs::path prefix = root.Path() / "prefix";
  fs::path oldDir;
  {
    kernel::PrefixOptions options;
    options.userName = "tester";
    kernel::CreatePrefix(prefix, options);
    kernel::Machine machine = kernel::Machine::Open(prefix);
    testsupport::PlaceOldCatalogue(machine);
    oldDir = machine.HostPath(R"(C:\melodora)", kernel::Existence::Existing);
  }
  const std::string oldCatalogue = testsupport::ReadFile(oldDir / "melodora.mdo");
  const std::string oldSettings = testsupport::ReadFile(oldDir / "melodora.ini");
  ASSERT_FALSE(oldCatalogue.empty());
  const guarantee::Snapshot before = guarantee::TakeSnapshot(prefix);

  // The first installation, converting.
  kernel::HostCommand setup;
  setup.program = ML_SETUP_EXE;
  setup.args = {"--prefix",
                prefix.string(),
                "--responses",
                (SampleMediaDir() / "demo.responses").string(),
                "--transcript",
                (root.Path() / "transcript.ini").string(),
                SampleMediaDir().string()};
  ASSERT_EQ(RunWithErrorsTo(setup, root.Path() / "setup.err"), 0) << testsupport::ReadFile(root.Path() / "setup.err");
  const std::string transcript = testsupport::ReadFile(root.Path() / "transcript.ini");
  // The progress window was seen at its end: the last table's counters, full, and the bar at 100 %.
  const std::size_t watch = transcript.find("[Watch frmDBProgress]");
  ASSERT_NE(watch, std::string::npos) << transcript;
  const std::string seen = transcript.substr(watch, transcript.find("\n\n", watch) - watch);
  EXPECT_NE(seen.find("Shows.lblConvert2 = Composition Genres :"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Shows.picStatus = 100%"), std::string::npos) << seen;

  fs::path database;
  {
    kernel::Machine machine = kernel::Machine::Open(prefix);
    database = machine.HostPath(kDatabase, kernel::Existence::Any);
  }
  ASSERT_TRUE(fs::exists(database));
  EXPECT_EQ(VersionNumber(database), platform::dao::Variant(1.1));
  EXPECT_GT(RecordCount(database, "Recordings"), 0);
  const std::string converted = testsupport::ReadFile(database);
  // The settings came over from melodora.ini.
  const auto options = UserValues(prefix, kOptionsKey);
  ASSERT_TRUE(options.has_value());
  std::map<std::string, std::string> fromIni;
  {
    std::istringstream ini(oldSettings);
    for (std::string line; std::getline(ini, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (const std::size_t eq = line.find('='); eq != std::string::npos)
        fromIni[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  for (const char* name : {"SaveViewsOnExit", "AssignArtistTip", "AutoCompact", "CompactCycle"}) {
    EXPECT_EQ(options->at(name), fromIni.at(name)) << name;
  }
  ASSERT_TRUE(UserValues(prefix, kViewsKey).has_value());
  EXPECT_EQ(testsupport::ReadFile(oldDir / "melodora.mdo"), oldCatalogue);
  EXPECT_EQ(testsupport::ReadFile(oldDir / "melodora.ini"), oldSettings);

  // The removal, as the uninstall entry starts it: the placed utility on the installation's own log.
  const std::vector<std::string> uninstall = UninstallCommand(prefix);
  ASSERT_GE(uninstall.size(), 3u);
  kernel::HostCommand removal;
  std::vector<std::string> systemFiles;  // what the log says stays: "F <path in the prefix>"
  {
    kernel::Machine machine = kernel::Machine::Open(prefix);
    removal.program = machine.HostPath(uninstall[0], kernel::Existence::Existing);
    const auto n = std::find(uninstall.begin(), uninstall.end(), "-n");
    ASSERT_TRUE(n != uninstall.end() && n + 1 != uninstall.end());
    const auto log = platform::support::LogReader::ReadFile(machine.HostPath(*(n + 1)).string());
    for (const platform::support::LogAction& a : log.actions) {
      if (a.state != platform::support::LogActionState::Committed || a.key != "SystemFile") continue;
      const auto values = platform::support::ParseActionData(a.data);
      ASSERT_TRUE(values && values->size() == 1) << a.data;
      systemFiles.push_back("F " + fs::relative(machine.HostPath(values->front()), prefix).string());
    }
  }
  removal.args.assign(uninstall.begin() + 1, uninstall.end());
  testsupport::WriteFile(root.Path() / "remove.responses", "[Rule MsgBox]\nTextLike = *\nAnswer = Yes\n");
  removal.setEnv = {{"WINEPREFIX", prefix.string()}, {"ML_RESPONSE_FILE", (root.Path() / "remove.responses").string()}};
  // Incomplete by design: one change, the database, is the user's now.
  EXPECT_EQ(RunWithErrorsTo(removal, root.Path() / "remove.err"), 1)
      << testsupport::ReadFile(root.Path() / "remove.err");
  const std::string report = testsupport::ReadFile(root.Path() / "remove.err");
  EXPECT_NE(report.find(std::string("kept: ") + kDatabase + ": it has changed since it was installed"),
            std::string::npos)
      << report;

  EXPECT_FALSE(UserValues(prefix, kOptionsKey).has_value());
  EXPECT_FALSE(UserValues(prefix, kViewsKey).has_value());
  EXPECT_FALSE(UserValues(prefix, R"(Software\Program Settings)").has_value());
  EXPECT_TRUE(testsupport::ReadFile(database) == converted) << "the converted database changed in the removal";
  EXPECT_TRUE(testsupport::ReadFile(oldDir / "melodora.mdo") == oldCatalogue) << "the old catalogue changed";
  EXPECT_EQ(testsupport::ReadFile(oldDir / "melodora.ini"), oldSettings);

  // All else is as it was: only the database stays, in the directory that holds it, and the system files. The
  // uninstall entries' key, which every prefix Wine makes has already, is not taken away again once made.
  std::vector<std::string> stays = systemFiles;
  stays.push_back("F " + fs::relative(database.parent_path(), prefix).string());
  stays.push_back("F " + fs::relative(database, prefix).string());
  stays.push_back(R"(K HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall)");
  const std::vector<std::string> left =
      guarantee::Differences(before, guarantee::TakeSnapshot(prefix), [&](const std::string& entry, char change) {
        return change == '+' && std::find(stays.begin(), stays.end(), entry) != stays.end();
      });
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
