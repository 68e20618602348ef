// Times qlremove taking back an installation of many files, beside `rm -r` of the same tree.
//
//   bench_remove [--qlremove PATH] [--work DIR] [--rounds N] [--keep] [FILES]...
//
// For each count (by default 1,000 and 10,000) it makes a fresh prefix and installs that many files as the installer
// does: every directory and file inside a logged action with the facts the support library records, every tenth
// file shared and counted under SharedDLLs, and an uninstall entry naming the log. It then runs the real qlremove
// (`-n LOG -e 1`, no shell, nothing asked) and checks that the prefix holds none of it; then it makes the same tree
// again and times `rm -r` of it. Best of the rounds for each.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "support/RunTimed.h"

namespace {

namespace fs = std::filesystem;
using bench::RunTimed;
using bench::Timed;
namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

const char* const kAppDir = R"(C:\Program Files\Bench App)";
const char* const kLog = R"(C:\Program Files\Bench App\QLREMOVE.LOG)";
const char* const kCounts = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs)";
const char* const kCountsFull = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs)";
const char* const kUninstall = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)";
const char* const kUninstallFull = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)";
constexpr int kFilesPerDir = 500;

std::string Q(const std::string& a) { return "\"" + a + "\""; }

std::string DirOf(int file) {
  char name[16];
  std::snprintf(name, sizeof name, "D%03d", file / kFilesPerDir);
  return std::string(kAppDir) + "\\" + name;
}
std::string FileOf(int file) {
  char name[16];
  std::snprintf(name, sizeof name, "F%05d.DAT", file);
  return DirOf(file) + "\\" + name;
}
std::string Contents(int file) { return std::string(1024 + file % 512, static_cast<char>('a' + file % 26)); }

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// A logged installation of `files` files into a fresh prefix; returns the host directory the files went to.
fs::path Install(const fs::path& prefix, int files) {
  platform::kernel::PrefixOptions options;
  options.userName = "bench";
  platform::kernel::CreatePrefix(prefix, options);
  platform::kernel::Machine machine = platform::kernel::Machine::Open(prefix);
  platform::support::ActionFacts facts(machine);
  platform::support::LogWriter log;
  reg::Registry& r = machine.Reg();
  const fs::path appHost = machine.HostPath(kAppDir, platform::kernel::Existence::Any);
  auto action = [&](const std::string& key, const std::string& data, auto&& change) {
    Check(log.NewAction(key, data, facts.Before(key, data)) == 0, "NewAction");
    facts.Opened(key, data);
    change();
    Check(log.CommitAction(facts.Committing()) == 0, "CommitAction");
  };
  auto dir = [&](const std::string& path) {
    action("CreateDir", Q(path),
           [&] { fs::create_directory(machine.HostPath(path, platform::kernel::Existence::Any)); });
  };
  auto setValue = [&](const std::string& keyPath, const std::string& name, platform::DWORD type,
                      const std::vector<platform::BYTE>& data) {
    reg::HKEY k = 0;
    Check(r.RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, keyPath.c_str(), &k) == 0, "RegCreateKeyA");
    r.RegSetValueExA(k, name.c_str(), 0, type, data.data(), static_cast<platform::DWORD>(data.size()));
    r.RegCloseKey(k);
  };

  // The log starts outside the application directory, as the first stage's temporary log does, and moves in.
  const std::string tempLog = machine.HostPath(R"(C:\windows\MLBENCH.LOG)", platform::kernel::Existence::Any);
  Check(log.EnableLogging(tempLog) == 0, "EnableLogging");
  dir(R"(C:\Program Files\Bench App)");
  for (int i = 0; i < files; ++i) {
    if (i % kFilesPerDir == 0) dir(DirOf(i));
    const std::string path = FileOf(i);
    const bool shared = i % 10 == 0;
    action(shared ? "SharedFile" : "PrivateFile", Q(path), [&] {
      std::ofstream(machine.HostPath(path, platform::kernel::Existence::ParentExists), std::ios::binary) << Contents(i);
      if (shared)
        action("RegValue", Q(std::string(kCountsFull)) + ", " + Q(path), [&] {
          setValue(kCounts, path, reg::REG_DWORD, {1, 0, 0, 0});
        });
    });
  }
  fs::copy_file(tempLog, machine.HostPath(kLog, platform::kernel::Existence::ParentExists));
  Check(log.EnableLogging(machine.HostPath(kLog, platform::kernel::Existence::Existing).string()) == 0, "switch");
  fs::remove(tempLog);
  const std::string entry = std::string(kUninstall) + "\\QLREMOVE #1";
  const std::string line = "C:\\windows\\QLREMOVE.EXE -n \"" + std::string(kLog) + "\" ";
  reg::HKEY k = 0;
  Check(r.RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, entry.c_str(), &k) == 0, "uninstall key");
  r.RegCloseKey(k);
  auto sz = [](const std::string& s) { return std::vector<platform::BYTE>(s.begin(), s.end() + 1); };
  action("RegValue", Q(std::string(kUninstallFull) + "\\QLREMOVE #1") + ", " + Q("DisplayName"),
         [&] { setValue(entry, "DisplayName", reg::REG_SZ, sz("Bench App")); });
  action("RegValue", Q(std::string(kUninstallFull) + "\\QLREMOVE #1") + ", " + Q("UninstallString"),
         [&] { setValue(entry, "UninstallString", reg::REG_SZ, sz(line)); });
  log.DisableLogging();
  machine.SaveRegistry();
  return appHost;
}

// The same tree of files, without a prefix around it, for rm -r.
void MakeTree(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    char dir[16], name[16];
    std::snprintf(dir, sizeof dir, "D%03d", i / kFilesPerDir);
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    fs::create_directories(root / dir);
    std::ofstream(root / dir / name, std::ios::binary) << Contents(i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string qlremove = ML_QLREMOVE_EXE;
  fs::path work = fs::temp_directory_path();
  int rounds = 3;
  bool keep = false;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--qlremove" && i + 1 < argc) {
      qlremove = argv[++i];
    } else if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (!a.empty() && a[0] != '-') {
      counts.push_back(std::max(1, std::atoi(a.c_str())));
    } else {
      const bool help = a == "--help" || a == "-h";
      (help ? std::cout : std::cerr)
          << "usage: bench_remove [--qlremove PATH] [--work DIR] [--rounds N] [--keep] [FILES]...\n";
      return help ? 0 : 2;
    }
  }
  if (counts.empty()) counts = {1000, 10000};
  try {
    std::printf(
        "| files | qlremove | user / sys CPU | peak memory | rm -r | user / sys CPU | ratio |\n"
        "|---|---|---|---|---|---|---|\n");
    for (int files : counts) {
      Timed best;
      Timed bestRm;
      for (int round = 0; round < rounds; ++round) {
        const fs::path dir = work / ("bench_remove." + std::to_string(::getpid()) + "." + std::to_string(files));
        fs::remove_all(dir);
        const fs::path prefix = dir / "prefix";
        const fs::path appHost = Install(prefix, files);
        ::sync();
        const Timed t = RunTimed({qlremove, "-n", kLog, "-e", "1"}, {"WINEPREFIX=" + prefix.string()});
        Check(t.status == 0, "qlremove ended with status " + std::to_string(t.status));
        Check(!fs::exists(appHost), "qlremove left the application directory");
        if (round == 0 || t.seconds < best.seconds) best = t;

        const fs::path tree = dir / "tree";
        MakeTree(tree, files);
        ::sync();
        const Timed rm = RunTimed({"rm", "-r", tree.string()}, {});
        Check(rm.status == 0 && !fs::exists(tree), "rm -r failed");
        if (round == 0 || rm.seconds < bestRm.seconds) bestRm = rm;
        if (!keep) fs::remove_all(dir);
      }
      std::printf("| %d | %.3f s | %.2f / %.2f s | %.1f MB | %.3f s | %.2f / %.2f s | %.2f |\n", files, best.seconds,
                  best.userSeconds, best.systemSeconds, static_cast<double>(best.maxRssKb) / 1024.0, bestRm.seconds,
                  bestRm.userSeconds, bestRm.systemSeconds, best.seconds / bestRm.seconds);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_remove: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
