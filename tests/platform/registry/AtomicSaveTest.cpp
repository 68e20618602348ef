// A process killed while saving leaves the old hive or the new one, never a mix or a cut file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/registry/Registry.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace platform::registry {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

constexpr int kKeys = 4000;

std::string KeyName(int i) { return "Software\\Big\\Key" + std::to_string(i); }

// Sets the value "gen" of every key to the generation, so a hive that mixed two saves would show two generations.
void WriteGeneration(Registry& r, DWORD gen) {
  for (int i = 0; i < kKeys; ++i) {
    HKEY k = 0;
    r.RegCreateKeyA(HKEY_LOCAL_MACHINE, KeyName(i).c_str(), &k);
    r.RegSetValueExA(k, "gen", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&gen), 4);
    const std::string filler = "a value long enough to make the hive big " + std::to_string(gen);
    r.RegSetValueExA(k, "filler", 0, REG_SZ, reinterpret_cast<const BYTE*>(filler.c_str()),
                     static_cast<DWORD>(filler.size() + 1));
    r.RegCloseKey(k);
  }
}

// The generation every key holds; -1 when they differ or a key is missing.
long Generation(Registry& r) {
  long gen = -2;
  for (int i = 0; i < kKeys; ++i) {
    HKEY k = 0;
    if (r.RegOpenKeyA(HKEY_LOCAL_MACHINE, KeyName(i).c_str(), &k) != ERROR_SUCCESS) return -1;
    DWORD v = 0, cb = 4;
    LONG rc = r.RegQueryValueExA(k, "gen", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb);
    r.RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return -1;
    if (gen == -2) gen = v;
    if (gen != static_cast<long>(v)) return -1;
  }
  return gen;
}

TEST(RegistrySave, KilledMidSaveLeavesOldOrNewHive) {
  TempDir dir;
  {
    Registry r = Registry::Create(dir.Path(), Arch::Win32);
    WriteGeneration(r, 0);
    r.Save();
  }
  std::random_device seedSource;
  const unsigned seed = seedSource();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delayUs(0, 20000);
  long onDisk = 0;
  for (DWORD round = 1; round <= 25; ++round) {
    const std::string before = ReadFile(dir.Path() / "system.reg");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        ::close(ready[0]);
        Registry r = Registry::Load(dir.Path());
        WriteGeneration(r, round);
        // Tell the parent that saving starts, so that the kill falls within the save.
        if (::write(ready[1], "s", 1) != 1) ::_exit(3);
        r.Save();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char started = 0;
    EXPECT_EQ(::read(ready[0], &started, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delayUs(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string after = ReadFile(dir.Path() / "system.reg");
    std::optional<Registry> r;
    try {
      r.emplace(Registry::Load(dir.Path()));
    } catch (const HiveError& e) {
      ADD_FAILURE() << "a save killed in round " << round << " (seed " << seed << ") left a broken hive: " << e.what();
      break;
    }
    long gen = Generation(*r);
    if (after == before) {
      EXPECT_EQ(gen, onDisk) << "seed " << seed << " round " << round;
    } else {
      EXPECT_EQ(gen, static_cast<long>(round)) << "seed " << seed << " round " << round;
      onDisk = gen;
    }
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
}  // namespace platform::registry

namespace platform::registry {
namespace {

// A save the disk refuses part way (here: a file size limit, as a full disk would) throws, keeps the old hive and
// leaves no temporary file. Run in a child so that the limit binds nothing else.
TEST(RegistrySave, RefusedSaveLeavesNothingBehind) {
  TempDir dir;
  {
    Registry r = Registry::Create(dir.Path(), Arch::Win32);
    WriteGeneration(r, 1);
    r.Save();
  }
  const std::string before = ReadFile(dir.Path() / "system.reg");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    Registry r = Registry::Load(dir.Path());
    WriteGeneration(r, 2);
    try {
      r.Save();
    } catch (const std::system_error&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report the refusal";
  EXPECT_EQ(ReadFile(dir.Path() / "system.reg"), before);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"system.reg", "user.reg", "userdef.reg"}));
}

}  // namespace
}  // namespace platform::registry
