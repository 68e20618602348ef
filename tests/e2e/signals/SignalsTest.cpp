// Every abnormal end of an installation run through melodora-setup leaves the prefix as it was before the run, and
// is reported as what it was: the signals the installer catches (Ctrl-C to the whole process group, a termination
// or hang-up to either program), kills it cannot catch (of the installer, of the first stage), a file-size limit,
// and a registry save refused at the end because Wine was started on the prefix meanwhile. A second run on a
// prefix while one is running is refused.
//
// Each run is held in the middle of copying: one media file is a pipe, and the installer waits in its open until
// the test has done what it does; only then is the pipe let go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/guarantee/PrefixSnapshot.h"
#include "e2e/guarantee/ProcessWatch.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/PrefixLock.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/Process.h"
#include "support/SampleAnswers.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kBound = 120s;  // no run of the sample takes nearly as long

const char* const kRules = testsupport::kLeavingAnswers;
using testsupport::kInstallAll;
const char* const kLeaveAtWelcome = "[Form frmWelcome]\nPress = cmdExit\n";

// A program of the test in a process group of its own (as a shell starts a job), its standard error in a file.
class Job {
 public:
  Job(const fs::path& program, const std::vector<std::string>& args, const fs::path& output,
      const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    for (const std::string& entry : env) {
      const std::size_t eq = entry.find('=');
      options.env.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    options.nullInput = true;
    options.err = testsupport::Sink::File;
    options.errFile = output;
    options.ownGroup = true;
    pid_ = testsupport::Spawn(argv, options);
  }
  ~Job() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      Wait();
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  pid_t Pid() const { return pid_; }
  // The exit status, or 128 + the signal; the whole group is killed when the job outlasts the bound.
  int Wait() {
    if (status_) return *status_;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = testsupport::StatusCode(status);
        return *status_;
      }
      if (r < 0) return -1;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run did not end in time";
        ::kill(-pid_, SIGKILL);
      }
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The child of `parent` running `name` (as /proc shows it, at most 15 characters), or nullopt.
std::optional<pid_t> ChildNamed(pid_t parent, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream stat(testsupport::ReadFile(entry.path() / "stat"));
    std::string comm, state;
    long self = 0, ppid = 0;
    // "pid (comm) state ppid ..."; the names here hold no blanks.
    stat >> self >> comm >> state >> ppid;
    if (ppid == parent && comm == "(" + name.substr(0, 15) + ")") return static_cast<pid_t>(self);
  }
  return std::nullopt;
}

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    media = root.Path() / "media";
    prefix = root.Path() / "prefix";
    fs::copy(testsupport::SampleMediaDir(), media, fs::copy_options::recursive);
    fs::remove(media / "order.doc");
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0644), 0);
    // The prefix as a first run that was left at once makes it: drive, SETUP.LST and the removal utility in place.
    ASSERT_EQ(Setup(kLeaveAtWelcome, "first"), 3) << Output("first");
    before = guarantee::TakeSnapshot(prefix);
  }
  void TearDown() override { Release(); }

  fs::path fifo() const { return media / "order.doc"; }

  int Setup(const std::string& responses, const std::string& name) {
    Job job = Start(responses, name);
    return job.Wait();
  }
  Job Start(const std::string& responses, const std::string& name, const std::vector<std::string>& env = {}) {
    std::ofstream(root.Path() / (name + ".responses")) << responses << kRules;
    return Job(ML_SETUP_EXE,
               {"--prefix", prefix.string(), "--responses", (root.Path() / (name + ".responses")).string(),
                "--transcript", (root.Path() / (name + ".transcript")).string(), media.string()},
               root.Path() / (name + ".out"), env);
  }
  std::string Output(const std::string& name) const { return testsupport::ReadFile(root.Path() / (name + ".out")); }
  std::string Transcript(const std::string& name) const {
    return testsupport::ReadFile(root.Path() / (name + ".transcript"));
  }

  // The installer the job started, once it waits at the pipe in the middle of copying.
  pid_t HeldInstaller(Job& job) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto installer = ChildNamed(job.Pid(), "melodora-install")) {
        const std::optional<bool> waits = guarantee::WaitsToOpen(*installer, fifo());
        if (!waits) {
          ADD_FAILURE() << "the system calls of the installer cannot be looked at";
          return -1;
        }
        if (*waits) return *installer;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the installer never came to the pipe";
    return -1;
  }

  // The pipe holds the next installer that opens it again.
  void Hold() {
    stop_ = true;
    if (releaser_.joinable()) releaser_.join();
    stop_ = false;
  }

  // From now on every open of the pipe finds a writer that gives it an empty file.
  void Release() {
    if (releaser_.joinable()) return;
    releaser_ = std::thread([this] {
      while (!stop_) {
        const int fd = ::open(fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~Run() override { Hold(); }

  // What differs from the prefix before the run, leaving out the system file that stays by design and the two
  // keys the installer opens without logging them.
  std::vector<std::string> Broken() const {
    return guarantee::Differences(before, guarantee::TakeSnapshot(prefix), [](const std::string& entry, char change) {
      if (change != '+') return false;
      if (entry.size() > 11 && entry.compare(entry.size() - 11, 11, "MLAUDIO.DLL") == 0) return true;
      for (const std::string unlogged : {"\\SharedDLLs", "\\Uninstall"})
        if (entry.rfind("K ", 0) == 0 && entry.size() > unlogged.size() &&
            entry.compare(entry.size() - unlogged.size(), unlogged.size(), unlogged) == 0)
          return true;
      return false;
    });
  }

  // The same, less what only the first stage gives back at its end (the media's drive and the SETUP.LST copy):
  // a first stage that was killed never reaches that end, and while Wine runs on the prefix the drive's registry
  // value cannot be written. What stays is reported, and the next run gives it back; the installation is gone.
  std::vector<std::string> BrokenBesidesTheMediaDrive() const {
    std::vector<std::string> out;
    for (const std::string& entry : Broken()) {
      const bool ofTheMedia = entry.find("../media (link to ") != std::string::npos ||
                              entry.find("drive_c/windows/SETUP.LST ") != std::string::npos ||
                              entry.find("HKLM\\Software\\Wine") != std::string::npos;
      if (!ofTheMedia) out.push_back(entry);
    }
    return out;
  }

  std::string LockNote() const { return testsupport::ReadFile(prefix / platform::kernel::kPrefixLockFile); }

  testsupport::TempDir root;
  fs::path media;
  fs::path prefix;
  guarantee::Snapshot before;

 private:
  std::thread releaser_;
  std::atomic<bool> stop_{false};
};

TEST_F(Run, EveryAbnormalEndIsTakenBackAndReportedAsWhatItWas) {
  enum class To { Group, Installer, FirstStage };
  struct Case {
    const char* name;
    To to;
    int signal;  // 0: a file-size limit of one byte for the installer instead
    int status;
    const char* line;
  } cases[] = {
      {"Ctrl-C reaches the whole group", To::Group, SIGINT, 3,
       "the installation was cancelled (on SIGINT); its changes were taken back"},
      {"a hang-up reaches the whole group", To::Group, SIGHUP, 3,
       "the installation was cancelled (on SIGHUP); its changes were taken back"},
      {"the installer is terminated", To::Installer, SIGTERM, 3,
       "the installation was cancelled; its changes were taken back"},
      {"the first stage is terminated", To::FirstStage, SIGTERM, 3,
       "the installation was cancelled (on SIGTERM); its changes were taken back"},
      {"the installer is killed", To::Installer, SIGKILL, 1,
       "melodora-install ended by SIGKILL; melodora-setup took back what it had installed"},
      // The installer fails as on a full disk; the removal utility it starts inherits the limit and is cut short by it.
      {"the installer meets a file-size limit", To::Installer, 0, 5,
       "the installation failed; its removal utility was cut short, melodora-setup took back what it had installed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "run" + std::to_string(n++);
    Hold();
    Job job = Start(kInstallAll, name);
    const pid_t installer = HeldInstaller(job);
    ASSERT_GT(installer, 0) << Output(name);
    ASSERT_NE(Broken(), std::vector<std::string>{}) << "nothing was installed before the pipe";
    EXPECT_FALSE(LockNote().empty()) << "the run did not note its log";
    if (c.signal == 0) {
      const rlimit limit{1, 1};
      ASSERT_EQ(::prlimit(installer, RLIMIT_FSIZE, &limit, nullptr), 0);
    } else {
      ::kill(c.to == To::Group ? -job.Pid() : c.to == To::Installer ? installer : job.Pid(), c.signal);
    }
    Release();
    EXPECT_EQ(job.Wait(), c.status) << Output(name);
    EXPECT_NE(Output(name).find(std::string("melodora-setup: ") + c.line), std::string::npos) << Output(name);
    EXPECT_EQ(Broken(), std::vector<std::string>{}) << Output(name) << Transcript(name);
    EXPECT_EQ(LockNote(), "");
  }
}

TEST_F(Run, AFirstStageKilledWithItsInstallerIsTakenBackByTheNextRun) {
  Job job = Start(kInstallAll, "killed");
  const pid_t installer = HeldInstaller(job);
  ASSERT_GT(installer, 0) << Output("killed");
  ::kill(job.Pid(), SIGKILL);
  EXPECT_EQ(job.Wait(), 128 + SIGKILL);
  ::kill(installer, SIGKILL);
  // The installer is a child of whatever reaps orphans now; it is gone once its lock is free again.
  for (auto deadline = std::chrono::steady_clock::now() + kBound;
       ::kill(installer, 0) == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_NE(Broken(), std::vector<std::string>{});

  EXPECT_EQ(Setup(kLeaveAtWelcome, "next"), 3) << Output("next");
  EXPECT_NE(Output("next").find("melodora-setup: an earlier installation on this prefix was interrupted; taking back "
                                "what it installed"),
            std::string::npos)
      << Output("next");
  EXPECT_NE(Output("next").find("melodora-setup: the interrupted installation was taken back\n"), std::string::npos)
      << Output("next");
  EXPECT_NE(Output("next").find("melodora-setup: gave back the media drive and SETUP.LST an interrupted run had left"),
            std::string::npos)
      << Output("next");
  EXPECT_EQ(Broken(), std::vector<std::string>{}) << Output("next");
  EXPECT_EQ(LockNote(), "");
}

TEST_F(Run, ASecondRunOnThePrefixIsRefusedWhileOneRuns) {
  Job job = Start(kInstallAll, "holder");
  const pid_t installer = HeldInstaller(job);
  ASSERT_GT(installer, 0) << Output("holder");
  const guarantee::Snapshot held = guarantee::TakeSnapshot(prefix);

  EXPECT_EQ(Setup(kInstallAll, "second"), 2);
  const std::string refusal = "another installation or removal is running on the prefix " + prefix.string();
  EXPECT_NE(Output("second").find("melodora-setup: " + refusal), std::string::npos) << Output("second");
  {
    Job removal(ML_QLREMOVE_EXE, {"-n", "C:\\windows\\temp\\ANY.LOG", "-e", "1"}, root.Path() / "removal.out",
                {"WINEPREFIX=" + prefix.string()});
    EXPECT_EQ(removal.Wait(), 3);
  }
  EXPECT_NE(testsupport::ReadFile(root.Path() / "removal.out").find(refusal), std::string::npos)
      << testsupport::ReadFile(root.Path() / "removal.out");
  EXPECT_EQ(
      guarantee::Differences(held, guarantee::TakeSnapshot(prefix), [](const std::string&, char) { return false; }),
      std::vector<std::string>{});

  ::kill(installer, SIGTERM);
  Release();
  EXPECT_EQ(job.Wait(), 3) << Output("holder");
  EXPECT_EQ(Broken(), std::vector<std::string>{});
}

// Holds a POSIX lock on the file a running Wine server of the prefix holds: to every program, Wine runs on it.
class FakeWineServer {
 public:
  explicit FakeWineServer(const fs::path& prefix) {
    const auto locks = platform::kernel::ServerLockFiles(prefix);
    if (locks.empty()) return;
    dir_ = locks.front().parent_path();
    made_ = !fs::exists(dir_);
    fs::create_directories(dir_);
    fd_ = ::open(locks.front().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FakeWineServer() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    if (made_) fs::remove_all(dir_, ec);
  }
  bool Running() const { return fd_ >= 0; }

 private:
  fs::path dir_;
  bool made_ = false;
  int fd_ = -1;
};

TEST_F(Run, ARegistrySaveRefusedAtTheEndTakesTheInstallationBackWithItsFiles) {
  Job job = Start(kInstallAll, "refused");
  const pid_t installer = HeldInstaller(job);
  ASSERT_GT(installer, 0) << Output("refused");
  {
    FakeWineServer wine(prefix);
    ASSERT_TRUE(wine.Running());
    // (The lock is this process's own, so only other processes see it held.)
    Release();
    EXPECT_EQ(job.Wait(), 5) << Output("refused");
    EXPECT_NE(Output("refused").find("melodora-setup: the installation failed; its changes were taken back"),
              std::string::npos)
        << Output("refused");
    EXPECT_NE(Transcript("refused").find("in use by Wine"), std::string::npos) << Transcript("refused");
    EXPECT_EQ(BrokenBesidesTheMediaDrive(), std::vector<std::string>{}) << Output("refused") << Transcript("refused");
  }
  // While Wine ran, the media's drive and SETUP.LST could not be given back; the next run does it.
  EXPECT_EQ(Setup(kLeaveAtWelcome, "next"), 3) << Output("next");
  EXPECT_EQ(Broken(), std::vector<std::string>{}) << Output("next");
}

}  // namespace
