// The removal guarantee, end to end with the real programs: the sample distribution installed into a fresh
// prefix and removed again — by the user after a complete installation, by the removal utility the installer starts
// when it ends early, and by `qlremove -e 1` after the installer was killed in the middle of copying — leaves the
// prefix as it was before the installation, except for what the log says stays (system files) and the keys the
// installer opens without logging them (the shared-file counts and the uninstall list).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/guarantee/PrefixSnapshot.h"
#include "e2e/guarantee/ProcessWatch.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Process.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "setup/FirstStage.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/SampleAnswers.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace kernel = platform::kernel;
using platform::registry::Arch;

using testsupport::SampleMediaDir;
using testsupport::SourceDir;

// Answers for a whole run: every question with its leaving or neutral answer unless the test's own sections come
// first.
std::string Responses(const std::string& own) { return own + testsupport::kLeavingAnswers; }

using testsupport::kInstallAll;

class Guarantee {
 public:
  using Hook = void (*)(Guarantee& g, kernel::Machine& machine);
  explicit Guarantee(Arch arch, Hook prepare = nullptr) {
    prefix = root.Path() / "prefix";
    media = root.Path() / "media";
    fs::copy(SampleMediaDir(), media, fs::copy_options::recursive);
    kernel::MachineOptions options;
    options.createIfMissing = true;
    options.newPrefixArch = arch;
    kernel::Machine machine = kernel::Machine::Open(prefix, options);
    if (prepare) prepare(*this, machine);
    machine.SaveRegistry();
    prepared = tools::setup::PrepareInstallation(machine, media, ML_QLREMOVE_EXE);
    logHost = machine.HostPath(prepared.logFile);
    before = guarantee::TakeSnapshot(prefix);
    // The removal takes its log away with it; that the log is gone afterwards is right.
    before.erase("F " + fs::relative(logHost, prefix).string());
  }

  kernel::HostCommand Installer(const std::string& responses) {
    testsupport::WriteFile(root.Path() / "run.responses", responses);
    kernel::HostCommand command;
    command.program = ML_INSTALL_EXE;
    command.args = {prepared.mediaDir, prepared.logFile, prepared.removalExe};
    command.setEnv = {{"WINEPREFIX", prefix.string()},
                      {"ML_RESPONSE_FILE", (root.Path() / "run.responses").string()},
                      {"ML_TRANSCRIPT", (root.Path() / "transcript.ini").string()}};
    return command;
  }

  // Runs the installer to its end and, when it ends early, waits for the removal utility it starts as well.
  int Install(const std::string& responses) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The removal utility may delete the log as soon as the installer has ended, before this process gets to read
    // it; a descriptor opened beforehand still reads all that the installer appended to the file.
    const int fd = ::open(logHost.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ADD_FAILURE() << "the first stage made no log: " << logHost;
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    kernel::HostProcess installer = kernel::HostProcess::Start(Installer(responses));
    const int code = installer.Wait();
    if (fd >= 0) log = platform::support::LogReader::Parse(ReadAll(fd));
    WaitForDescendants();
    return code;
  }

  static std::string ReadAll(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

  // What the log says must stay, read before the removal takes the log away.
  void KeepLog() {
    if (fs::exists(logHost)) log = platform::support::LogReader::ReadFile(logHost.string());
  }

  static void WaitForDescendants() {
    int status = 0;
    while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
  }

  int RunRemoval(const std::vector<std::string>& args, const std::string& responses = {}) {
    kernel::HostCommand command;
    command.program = ML_QLREMOVE_EXE;
    command.args = args;
    command.setEnv = {{"WINEPREFIX", prefix.string()}};
    if (!responses.empty()) {
      testsupport::WriteFile(root.Path() / "remove.responses", responses);
      command.setEnv.emplace_back("ML_RESPONSE_FILE", (root.Path() / "remove.responses").string());
    }
    return kernel::HostProcess::Start(command).Wait();
  }

  // The differences that break the guarantee.
  std::vector<std::string> Broken() {
    std::vector<std::string> stays;
    kernel::Machine machine = kernel::Machine::Open(prefix);
    for (const auto& a : log.actions) {
      if (a.state != platform::support::LogActionState::Committed || a.key != "SystemFile") continue;
      const auto values = platform::support::ParseActionData(a.data);
      if (!values || values->size() != 1) continue;
      const kernel::Resolution r = machine.Resolve(values->front());
      if (r.ok()) stays.push_back("F " + fs::relative(r.host, prefix).string());
    }
    const guarantee::Snapshot after = guarantee::TakeSnapshot(prefix);
    return guarantee::Differences(before, after, [&stays](const std::string& entry, char change) {
      for (const std::string& s : stays)
        if (entry == s) return true;
      // The placed removal utility removes itself once it has taken the installation back.
      if (change == '-' && entry == "F drive_c/windows/QLREMOVE.EXE") return true;
      // Opened without a log action when missing; empty once their values are gone.
      if (change == '+' && entry.rfind("K ", 0) == 0) {
        for (const char* unlogged : {"\\SharedDLLs", "\\Uninstall"}) {
          const std::string_view e(entry);
          if (e.size() >= std::string_view(unlogged).size() &&
              platform::text::EqualsNoCase(e.substr(e.size() - std::string_view(unlogged).size()), unlogged))
            return true;
        }
      }
      return false;
    });
  }

  std::string Transcript() const { return testsupport::ReadFile(root.Path() / "transcript.ini"); }

  testsupport::TempDir root;
  fs::path prefix;
  fs::path media;
  tools::setup::PreparedInstall prepared;
  fs::path logHost;
  guarantee::Snapshot before;
  platform::support::LogContents log;
};

std::string ProgramFiles(kernel::Machine& machine) {
  for (const auto& v :
       machine.Reg()
           .Values(platform::registry::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion")
           .value_or(std::vector<platform::registry::ValueInfo>{}))
    if (v.name == "ProgramFilesDir") return std::string(v.data.begin(), v.data.end()).c_str();
  return "C:\\Program Files";
}

const Arch kArchs[] = {Arch::Win32, Arch::Win64};
std::string ArchName(Arch a) { return a == Arch::Win32 ? "win32" : "win64"; }

// The log the uninstall entry names, or else the temporary one.
std::string UninstallLog(Guarantee& g) {
  kernel::Machine machine = kernel::Machine::Open(g.prefix);
  const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  for (const std::string& sub :
       machine.Reg().SubKeys(platform::registry::HKEY_LOCAL_MACHINE, key).value_or(std::vector<std::string>{})) {
    for (const auto& v : machine.Reg()
                             .Values(platform::registry::HKEY_LOCAL_MACHINE, std::string(key) + "\\" + sub)
                             .value_or(std::vector<platform::registry::ValueInfo>{})) {
      if (v.name != "UninstallString") continue;
      const auto args = kernel::SplitCommandLine(std::string(v.data.begin(), v.data.end()).c_str());
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-n") return args[i + 1];
    }
  }
  return g.prepared.logFile;
}

TEST(Guarantee, ACompleteInstallationRemovedByTheUserLeavesThePrefixAsItWas) {
  for (Arch arch : kArchs) {
    SCOPED_TRACE(ArchName(arch));
    Guarantee g(arch);
    ASSERT_EQ(g.Install(Responses(kInstallAll)), 6) << g.Transcript();
    const std::string logPath = UninstallLog(g);
    {
      kernel::Machine machine = kernel::Machine::Open(g.prefix);
      g.logHost = machine.HostPath(logPath);
      g.KeepLog();
    }
    ASSERT_FALSE(g.log.actions.empty());
    ASSERT_NE(g.Broken(), std::vector<std::string>{}) << "the installation changed nothing";
    EXPECT_EQ(g.RunRemoval({"-n", logPath}, "[Rule MsgBox]\nTextLike = *\nAnswer = Yes\n"), 0);
    EXPECT_EQ(g.Broken(), std::vector<std::string>{});
  }
}

TEST(Guarantee, AnInstallationLeftEarlyIsTakenBackByTheRemovalUtilityItStarts) {
  struct Case {
    const char* name;
    std::string responses;
    int code;
    Guarantee::Hook prepare;
    bool changedSomething = true;  // the log records committed changes to take back
  } cases[] = {
      {"left at the welcome", Responses("[Form frmWelcome]\nPress = cmdExit\n"), 3, nullptr, false},
      {"left during copying",
       Responses(std::string(kInstallAll) + "\n[Watch frmCopy]\nAfterEvents = 3\nPress = cmdExit\n"), 3, nullptr},
      {"abandoned at a file the media lack",
       Responses(std::string(kInstallAll) + "\n[Rule MsgBox]\nTextLike = *\nAnswer = Abort\n"), 4,
       [](Guarantee& g, kernel::Machine&) { fs::remove(g.media / "order.doc"); }},
      {"failed when the user will not have a file replaced",
       Responses(std::string(kInstallAll) + "\n[MsgBox]\nTextLike = *replace a pre-existing file*\nAnswer = Yes\n"), 5,
       [](Guarantee&, kernel::Machine& machine) {
         // The application's directory exists and holds a file of the same name as one of the installation's.
         const fs::path dir = machine.HostPath(ProgramFiles(machine) + "\\Melodora32", kernel::Existence::Any);
         testsupport::WriteFile(dir / "readme.txt", "the user's own notes");
       }},
  };
  for (Arch arch : kArchs) {
    SCOPED_TRACE(ArchName(arch));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Guarantee g(arch, c.prepare);
      ASSERT_EQ(g.Install(c.responses), c.code) << g.Transcript();
      EXPECT_EQ(!g.log.CommittedInUndoOrder().empty(), c.changedSomething);
      EXPECT_FALSE(fs::exists(g.logHost)) << "the removal utility did not run";
      EXPECT_EQ(g.Broken(), std::vector<std::string>{});
    }
  }
}

using guarantee::WaitsToOpen;

TEST(Guarantee, AnInstallerKilledInTheMiddleOfCopyingIsTakenBackFromItsLog) {
  for (Arch arch : kArchs) {
    SCOPED_TRACE(ArchName(arch));
    // One file of the media is a pipe that nothing ever writes: the installer's first open of it waits for good,
    // with the files before it copied and this file's action open, until the kill ends it there.
    Guarantee g(arch, [](Guarantee& guarantee, kernel::Machine&) {
      fs::remove(guarantee.media / "order.doc");
      ASSERT_EQ(::mkfifo((guarantee.media / "order.doc").c_str(), 0644), 0);
    });
    kernel::HostProcess installer = kernel::HostProcess::Start(g.Installer(Responses(kInstallAll)));
    // A failed assertion below must not leave it waiting.
    struct Killer {
      kernel::HostProcess& process;
      ~Killer() {
        if (process.Running()) ::kill(process.Pid(), SIGKILL);
        process.Wait();
      }
    } killer{installer};
    for (;;) {
      const std::optional<bool> waits = WaitsToOpen(installer.Pid(), g.media / "order.doc");
      ASSERT_TRUE(waits.has_value()) << "the system calls of the installer cannot be looked at";
      if (*waits) break;
      ASSERT_TRUE(installer.Running()) << "the installer ended before it came to the file: " << g.Transcript();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(installer.Pid(), SIGKILL);
    EXPECT_EQ(installer.Wait(), 128 + SIGKILL);
    g.KeepLog();
    ASSERT_FALSE(g.log.actions.empty());
    EXPECT_FALSE(g.log.fEnded);
    const platform::support::LogAction& last = g.log.actions.back();
    EXPECT_EQ(last.state, platform::support::LogActionState::Open);
    EXPECT_NE(last.data.find("order.doc"), std::string::npos) << last.key << " " << last.data;
    ASSERT_NE(g.Broken(), std::vector<std::string>{}) << "the installer changed nothing before it was killed";
    EXPECT_EQ(g.RunRemoval({"-n", g.prepared.logFile, "-e", "1"}), 0);
    EXPECT_EQ(g.Broken(), std::vector<std::string>{});
  }
}

}  // namespace
