// A removal killed at any point is finished by running qlremove again, and the prefix ends as it was before the
// installation: every file's content and every hive value.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RemovalFixture.h"
#include "e2e/guarantee/PrefixSnapshot.h"
#include "support/Process.h"
#include "support/SetupHarness.h"

namespace {

using namespace removaltest;  // NOLINT: the fixture is these tests' vocabulary

const char* const kApp = "C:\\Program Files\\Melodora32";
const char* const kPlacedLog = "C:\\Program Files\\Melodora32\\QLREMOVE.LOG";
const char* const kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr int kDirs = 4;
constexpr int kFilesPerDir = 100;

std::string FileName(int d, int f) {
  return std::string(kApp) + "\\Part" + std::to_string(d) + "\\F" + std::to_string(f) + ".DAT";
}

// An installation of everything the remover undoes, its log placed in the application directory at the end as the
// installer places it.
void InstallEverything(SetupHarness& h) {
  Install in(h, "C:\\windows\\MLSETUP.LOG");
  in.Dir("C:\\Program Files\\Melodora32");
  for (int d = 0; d < kDirs; ++d) {
    in.Dir(std::string(kApp) + "\\Part" + std::to_string(d));
    for (int f = 0; f < kFilesPerDir; ++f)
      in.File(f % 5 == 0 ? "SharedFile" : "PrivateFile", FileName(d, f), std::string(100 + f, 'x'), f % 5 == 0);
  }
  // A file another application counts already: it stays, counted as before.
  in.Count("C:\\windows\\system32\\OTHER.DLL");
  in.Key("HKEY_LOCAL_MACHINE\\SOFTWARE", "SOFTWARE", "Melodora\\Melodora32\\Settings");
  for (int v = 0; v < 20; ++v)
    in.Value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora\\Melodora32\\Settings", "SOFTWARE\\Melodora\\Melodora32\\Settings",
             "Value" + std::to_string(v), "setting " + std::to_string(v));
  in.Value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Existing", "SOFTWARE\\Existing", "Kept", "overwritten");

  const std::string temp = h.Host("C:\\windows\\MLSETUP.LOG").string();
  fs::copy_file(temp, h.Host(kPlacedLog));
  ASSERT_EQ(in.Writer().EnableLogging(h.Host(kPlacedLog).string()), 0);
  fs::remove(temp);
  const std::string entry = std::string(kUninstall) + "\\QLREMOVE #1";
  reg::HKEY k = 0;
  ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, entry.c_str(), &k), 0);
  h.machine.Reg().RegCloseKey(k);
  in.Value("HKEY_LOCAL_MACHINE\\" + entry, entry, "DisplayName", "Melodora32");
  in.Value("HKEY_LOCAL_MACHINE\\" + entry, entry, "UninstallString",
           "C:\\windows\\QLREMOVE.EXE -n \"" + std::string(kPlacedLog) + "\" ");
  in.End();
}

pid_t StartRemoval(const fs::path& prefix) {
  testsupport::RunOptions options;
  options.env = {{"WINEPREFIX", prefix.string()}};
  options.err = testsupport::Sink::Null;
  return testsupport::Spawn({ML_QLREMOVE_EXE, "-n", kPlacedLog, "-e", "1"}, options);
}

int FilesLeft(const fs::path& appHost) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(appHost, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

TEST(RemovalResume, ARemovalKilledAnywhereIsFinishedByTheNextRun) {
  // Each seed picks the point at which the first run is killed, and a further wait of up to a few milliseconds.
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    SetupHarness h;
    Install::SetString(h, "SOFTWARE\\Existing", "Kept", "old text");
    {
      reg::HKEY k = 0;  // Wine's prefixes have the uninstall key
      ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, kUninstall, &k), 0);
      h.machine.Reg().RegCloseKey(k);
      // Another application's count, before ours.
      ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, kCounts, &k), 0);
      const platform::DWORD one = 1;
      h.machine.Reg().RegSetValueExA(k, "C:\\windows\\system32\\OTHER.DLL", 0, reg::REG_DWORD,
                                     reinterpret_cast<const platform::BYTE*>(&one), 4);
      h.machine.Reg().RegCloseKey(k);
    }
    h.WriteFile("C:\\windows\\system32\\OTHER.DLL", "another application's");
    h.machine.SaveRegistry();
    const guarantee::Snapshot before = guarantee::TakeSnapshot(h.prefixDir);

    InstallEverything(h);
    h.machine.SaveRegistry();
    const fs::path appHost = h.Host(kApp);
    const int total = FilesLeft(appHost);
    // The seeds take turns: kill when a number of files are still to go; when the run starts appending its progress
    // to the log (its registry changes on their way to the hives); as soon as the machine's hive has been written.
    // Then, for the first two, a further wait of up to a few milliseconds.
    enum { AmongFiles, HivesBeingWritten, HivesWritten } const point = static_cast<decltype(AmongFiles)>(seed % 3);
    const int killAt = point == AmongFiles ? std::uniform_int_distribution<int>(0, total)(random) : 0;
    const auto extra =
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, point == HivesWritten ? 0 : 3000)(random));
    const std::string logHost = h.Host(kPlacedLog).string();
    const auto logSize = fs::file_size(logHost);
    const std::string hive = (h.prefixDir / "system.reg").string();
    struct stat hiveBefore {};
    ASSERT_EQ(::stat(hive.c_str(), &hiveBefore), 0);
    auto due = [&] {
      if (point == AmongFiles) return FilesLeft(appHost) <= killAt;
      std::error_code ec;
      const auto size = fs::file_size(logHost, ec);
      if (ec) return true;
      if (point == HivesBeingWritten) return size != logSize;
      struct stat st {};
      return ::stat(hive.c_str(), &st) != 0 || st.st_ino != hiveBefore.st_ino;  // written anew and renamed
    };

    const pid_t first = StartRemoval(h.prefixDir);
    ASSERT_GT(first, 0);
    int status = 0;
    bool ended = false;
    while (!ended && !due()) ended = ::waitpid(first, &status, WNOHANG) == first;
    if (!ended) {
      if (extra.count() > 0) std::this_thread::sleep_for(extra);
      ::kill(first, SIGKILL);
      ASSERT_EQ(::waitpid(first, &status, 0), first);
    }
    // Killed after its last step, the deletion of the log, a run has nothing left to do.
    const bool finished = WIFEXITED(status) || !fs::exists(h.Host(kPlacedLog));
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), tools::remove::kRemoved);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    if (!finished) {
      h.machine.ReloadRegistry();
      const Outcome second = Remove(h, Failed(kPlacedLog));
      EXPECT_EQ(second.status, tools::remove::kRemoved) << testing::PrintToString(second.lines);
      EXPECT_FALSE(second.Mentions("kept:")) << testing::PrintToString(second.lines);
    }
    const auto differences = guarantee::Differences(before, guarantee::TakeSnapshot(h.prefixDir),
                                                    [](const std::string&, char) { return false; });
    EXPECT_TRUE(differences.empty()) << (finished ? "one run" : "killed, then run again") << ":\n"
                                     << testing::PrintToString(differences);
  }
}

}  // namespace
