// A first installation of the sample distribution and then a second run over it, each a separate melodora-install
// process started the way the first stage starts it and answered by the demo's response file. The second run
// finds the application's executable in place, so it is an update: it logs nothing, skips what is up to date and
// counts again only the shared files it really copies. The machine is read back with mlmachine and the log
// reader, as a user would inspect it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/Process.h"
#include "platform/support/LogWriter.h"
#include "support/Files.h"
#include "support/FirstStagePrefix.h"
#include "support/HostLookup.h"
#include "support/OldCatalogue.h"
#include "support/Process.h"
#include "support/Programs.h"
#include "support/TempDir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using platform::support::LogAction;
using platform::support::LogActionState;
using platform::support::LogContents;
using platform::support::LogReader;

using testsupport::SampleMediaDir;
using testsupport::SourceDir;

// Runs a program with its standard output going to a file (and its complaints to nowhere); its exit status and
// what it printed.
std::pair<int, std::string> RunCapturing(const fs::path& program, const std::vector<std::string>& args,
                                         const fs::path& outputFile) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::RunOptions options;
  options.out = testsupport::Sink::File;
  options.outFile = outputFile;
  options.err = testsupport::Sink::Null;
  const int rc = testsupport::Execute(argv, options).exitCode;
  if (rc < 0) return {-1, {}};
  return {rc, testsupport::ReadFile(outputFile)};
}

const char* const kMedia = R"(D:\)";
const char* const kRemoval = R"(C:\windows\QLREMOVE.EXE)";
const char* const kSharedDlls = R"(HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs)";
const char* const kAppDir = R"(C:\Program Files\Melodora32\)";
const char* const kNewFileCopied = "File was not found or was an older version -- new file copied";

// The prefix as the first stage leaves it: media on a CD-ROM drive D:, SETUP.LST in the Windows directory, a
// removal utility that records how it was started.
class Machine {
 public:
  Machine() {
    testsupport::FirstStageOptions options;
    options.removal = kRemoval;
    options.recordingRemoval = true;
    platform::kernel::Machine machine = testsupport::PrepareFirstStagePrefix(prefix, options);
    // The older program's catalogue, which the demo's answers convert.
    testsupport::PlaceOldCatalogue(machine);
  }

  fs::path Host(const std::string& windowsPath) const {
    return platform::kernel::Machine::Open(prefix).HostPath(windowsPath, platform::kernel::Existence::Any);
  }

  // One run of the installer with a fresh empty temporary log; its exit status.
  int Install(const std::string& logName, const fs::path& transcript) {
    const std::string log = R"(C:\users\tester\Temp\)" + logName;
    testsupport::WriteFile(Host(log), "");
    platform::kernel::HostCommand command;
    command.program = ML_INSTALL_EXE;
    command.args = {kMedia, log, kRemoval};
    command.setEnv = {{"WINEPREFIX", prefix.string()},
                      {"ML_RESPONSE_FILE", (SampleMediaDir() / "demo.responses").string()},
                      {"ML_TRANSCRIPT", transcript.string()},
                      {"TMP", ""},
                      {"TEMP", ""}};
    return platform::kernel::HostProcess::Start(command).Wait();
  }

  // The count mlmachine shows for a file under SharedDLLs; none when there is no such value.
  std::optional<long> SharedCount(const std::string& file) {
    auto [status, out] =
        RunCapturing(ML_MLMACHINE_EXE, {"--prefix", prefix.string(), "reg", "query", kSharedDlls, file},
                     root.Path() / "mlmachine.out");
    if (status != 0) return std::nullopt;
    const std::size_t type = out.find("REG_DWORD");
    if (type == std::string::npos) return -1;  // a count of another type: wrong in any case
    return std::strtol(out.c_str() + type + 9, nullptr, 0);
  }

  // Identity of an installed file: a copy replaces the file, so a skipped file keeps its inode.
  std::optional<ino_t> Inode(const std::string& windowsPath) const {
    struct stat st {};
    if (::stat(Host(windowsPath).c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
  }

  testsupport::TempDir root;
  fs::path prefix = root.Path() / "prefix";
};

// The sample's file lines, and what the two runs must do with each.
struct InstalledFile {
  std::string path;
  std::string key;                  // of the first run's log action
  std::optional<long> firstCount;   // SharedDLLs after the first run; none for files not shared
  std::optional<long> secondCount;  // after the update
  bool copiedByUpdate;              // the update's up-to-date test sends it to the copy
};

const std::vector<InstalledFile>& SampleFiles() {
  static const std::vector<InstalledFile> files = {
      // Dated only: the installed copy is as new as the line's date, so the update skips it uncounted.
      {R"(C:\Program Files\Common Files\Melodora\MLINDEX.DAT)", "SharedFile", 1, 1, false},
      // The same version on the line and in the installed file: up to date, not counted again.
      {R"(C:\windows\system32\MLSHARED.DLL)", "SharedFile", 1, 1, false},
      // A system file expanded from its compressed source; its version is the line's.
      {R"(C:\windows\system32\MLAUDIO.DLL)", "SystemFile", std::nullopt, std::nullopt, false},
      // A version only on its line: the installed file has none to compare, so the update copies and counts it.
      {R"(C:\Program Files\Common Files\Melodora\MLTYPES.TLB)", "SharedFile", 1, 2, true},
      {R"(C:\Program Files\Melodora32\Melodora32.exe)", "PrivateFile", std::nullopt, std::nullopt, false},
      {R"(C:\Program Files\Melodora32\readme.txt)", "PrivateFile", std::nullopt, std::nullopt, false},
      {R"(C:\Program Files\Melodora32\order.doc)", "PrivateFile", std::nullopt, std::nullopt, false},
      {R"(C:\Program Files\Melodora32\Melodora32.hlp)", "PrivateFile", std::nullopt, std::nullopt, false},
      // Joined from three pieces; a split file is never counted, even when shared.
      {R"(C:\Program Files\Melodora32\MLSOUNDS.DAT)", "PrivateFile", std::nullopt, std::nullopt, false},
  };
  return files;
}

// Both runs, made once for the suite; each test reads what they left.
struct TwoRuns {
  Machine machine;
  int firstStatus = -1, secondStatus = -1;
  std::string firstTranscript, secondTranscript;
  fs::path firstLogFile;  // the log the first run left: placed in the application directory, else the temporary
  std::string firstLogAfterFirst, firstLogAfterSecond, secondTemporaryLog;
  LogContents firstLog;
  std::map<std::string, std::optional<long>> countsAfterFirst, countsAfterSecond;
  std::map<std::string, std::optional<ino_t>> inodesAfterFirst, inodesAfterSecond;
  bool removalStarted = false;
};

class UpdateRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runs_ = std::make_unique<TwoRuns>();
    TwoRuns& r = *runs_;
    Machine& m = r.machine;
    const fs::path t1 = m.root.Path() / "first.ini", t2 = m.root.Path() / "second.ini";

    r.firstStatus = m.Install("MLSETUP1.LOG", t1);
    r.firstTranscript = testsupport::ReadFile(t1);
    const fs::path placed = m.Host(std::string(kAppDir) + "QLREMOVE.LOG");
    r.firstLogFile = fs::exists(placed) ? placed : m.Host(R"(C:\users\tester\Temp\MLSETUP1.LOG)");
    r.firstLogAfterFirst = testsupport::ReadFile(r.firstLogFile);
    r.firstLog = LogReader::ReadFile(r.firstLogFile.string());
    for (const InstalledFile& f : SampleFiles()) {
      r.countsAfterFirst[f.path] = m.SharedCount(f.path);
      r.inodesAfterFirst[f.path] = m.Inode(f.path);
    }

    r.secondStatus = m.Install("MLSETUP2.LOG", t2);
    r.secondTranscript = testsupport::ReadFile(t2);
    r.firstLogAfterSecond = testsupport::ReadFile(r.firstLogFile);
    r.secondTemporaryLog = testsupport::ReadFile(m.Host(R"(C:\users\tester\Temp\MLSETUP2.LOG)"));
    for (const InstalledFile& f : SampleFiles()) {
      r.countsAfterSecond[f.path] = m.SharedCount(f.path);
      r.inodesAfterSecond[f.path] = m.Inode(f.path);
    }
    r.removalStarted = fs::exists(m.Host(std::string(kRemoval) + ".args"));
  }
  static void TearDownTestSuite() { runs_.reset(); }

  static const LogAction* ActionFor(const std::string& key, const std::string& data) {
    for (const LogAction& a : runs_->firstLog.actions) {
      if (a.key == key && a.data == data) return &a;
    }
    return nullptr;
  }

  static std::unique_ptr<TwoRuns> runs_;
};

std::unique_ptr<TwoRuns> UpdateRun::runs_;

TEST_F(UpdateRun, BothRunsCompleteWithoutStartingTheRemovalUtility) {
  EXPECT_EQ(runs_->firstStatus, 6) << runs_->firstTranscript;
  EXPECT_EQ(runs_->secondStatus, 6) << runs_->secondTranscript;
  for (const std::string* transcript : {&runs_->firstTranscript, &runs_->secondTranscript}) {
    EXPECT_NE(transcript->find("Text = Melodora32 Setup was completed successfully."), std::string::npos);
    EXPECT_EQ(transcript->find("UNANSWERED"), std::string::npos) << *transcript;
  }
  EXPECT_FALSE(runs_->removalStarted);
  // Only the update meets files of its own installation in place and warns before replacing them.
  EXPECT_EQ(runs_->firstTranscript.find("Setup is about to replace a pre-existing file(s)."), std::string::npos);
  EXPECT_NE(runs_->secondTranscript.find("Setup is about to replace a pre-existing file(s)."), std::string::npos);
  // The copy window's progress is in the transcripts.
  EXPECT_NE(runs_->firstTranscript.find("[Watch frmCopy]"), std::string::npos);
  EXPECT_NE(runs_->firstTranscript.find("Shows.picStatus = "), std::string::npos);
}

TEST_F(UpdateRun, FirstRunLogsEveryFileAsCopiedAndEveryDirectoryItMade) {
  const LogContents& log = runs_->firstLog;
  EXPECT_FALSE(log.problem.has_value()) << log.problem->description;
  EXPECT_TRUE(log.fEnded);
  for (const InstalledFile& f : SampleFiles()) {
    SCOPED_TRACE(f.path);
    const LogAction* action = ActionFor(f.key, "\"" + f.path + "\"");
    ASSERT_NE(action, nullptr) << runs_->firstLogAfterFirst;
    EXPECT_EQ(action->state, LogActionState::Committed);
    EXPECT_EQ(action->notes, std::vector<std::string>{kNewFileCopied});
  }
  for (const char* dir : {R"(C:\Program Files\Melodora32)", R"(C:\Program Files\Common Files\Melodora)"}) {
    const LogAction* action = ActionFor("CreateDir", "\"" + std::string(dir) + "\"");
    ASSERT_NE(action, nullptr) << dir;
    EXPECT_EQ(action->state, LogActionState::Committed);
  }
  // Directories that were there before (the system directory, Common Files) are not the installation's.
  EXPECT_EQ(ActionFor("CreateDir", R"("C:\windows\system32")"), nullptr);
  EXPECT_EQ(ActionFor("CreateDir", R"("C:\Program Files\Common Files")"), nullptr);
  for (const LogAction& a : log.actions) {
    EXPECT_NE(a.state, LogActionState::Open) << a.key << " " << a.data;
  }
}

TEST_F(UpdateRun, FirstRunCountsEachNewSharedFileOnceAndLogsTheCount) {
  for (const InstalledFile& f : SampleFiles()) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(runs_->countsAfterFirst[f.path], f.firstCount);
    const std::string countData =
        R"("HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs", ")" + f.path + "\"";
    const LogAction* count = ActionFor("RegValue", countData);
    if (f.firstCount) {
      ASSERT_NE(count, nullptr) << runs_->firstLogAfterFirst;
      EXPECT_EQ(count->state, LogActionState::Committed);
      EXPECT_EQ(count->depth, 1) << "the count is written inside the file's own action";
    } else {
      EXPECT_EQ(count, nullptr);
    }
  }
}

TEST_F(UpdateRun, UpdateLogsNothing) {
  EXPECT_EQ(runs_->secondTemporaryLog, "");
  EXPECT_EQ(runs_->firstLogAfterSecond, runs_->firstLogAfterFirst) << runs_->firstLogFile;
}

TEST_F(UpdateRun, UpdateSkipsWhatIsUpToDateAndCountsOnlyTheSharedFilesItCopies) {
  for (const InstalledFile& f : SampleFiles()) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(runs_->inodesAfterFirst[f.path].has_value()) << "not installed by the first run";
    ASSERT_TRUE(runs_->inodesAfterSecond[f.path].has_value()) << "gone after the update";
    EXPECT_EQ(runs_->inodesAfterSecond[f.path] != runs_->inodesAfterFirst[f.path], f.copiedByUpdate);
    EXPECT_EQ(runs_->countsAfterSecond[f.path], f.secondCount);
  }
}

}  // namespace
}  // namespace e2e
