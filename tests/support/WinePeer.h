// Wine as a test peer: the 32-bit loader, booted template prefixes copied per test, and the rule that a missing
// peer fails a test under CI (CI=true) and skips it elsewhere.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Process.h"

namespace testsupport {

inline const std::filesystem::path kWine32 = "/usr/lib/wine/wine";
inline const std::filesystem::path kWine64 = "/usr/lib/wine/wine64";
inline const std::filesystem::path kWineServer = "/usr/lib/wine/wineserver";

// The loader that runs a prefix's own programs (uninstaller, reg, wineboot): wine64 in a win64 prefix (its
// system.reg says #arch=win64), the 32-bit loader otherwise.
inline std::filesystem::path WineLoaderFor(const std::filesystem::path& prefix) {
  std::FILE* f = std::fopen((prefix / "system.reg").c_str(), "r");
  char head[256] = {};
  if (f) {
    head[std::fread(head, 1, sizeof head - 1, f)] = '\0';
    std::fclose(f);
  }
  return std::string(head).find("#arch=win64") != std::string::npos ? kWine64 : kWine32;
}

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Skips the test (outside CI) or fails it (under CI) when a peer is missing.
#define ML_REQUIRE_PEER(available, reason)              \
  do {                                                  \
    if (!(available)) {                                 \
      if (::testsupport::UnderCi()) FAIL() << (reason); \
      GTEST_SKIP() << (reason);                         \
    }                                                   \
  } while (false)

inline bool HaveWine32() {
  std::error_code ec;
  return std::filesystem::is_regular_file(kWine32, ec) && std::filesystem::is_regular_file(kWineServer, ec);
}
inline bool HaveWine64() {
  std::error_code ec;
  return std::filesystem::is_regular_file(kWine64, ec) && std::filesystem::is_regular_file(kWineServer, ec);
}

// Runs a program without a shell, with extra environment entries; its exit code (or -1).
inline int RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  RunOptions options;
  options.env = env;
  return Execute(argv, options).exitCode;
}

// Runs a Windows program in a prefix through the 32-bit loader and waits for the prefix's server to end.
inline int RunInPrefix(const std::filesystem::path& prefix, std::vector<std::string> args,
                       const std::string& arch = "") {
  std::vector<std::pair<std::string, std::string>> env = {
      {"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "winemenubuilder.exe=d"}};
  if (!arch.empty()) env.emplace_back("WINEARCH", arch);
  args.insert(args.begin(), kWine32.string());
  int rc = RunProgram(args, env);
  RunProgram({kWineServer.string(), "-w"}, env);
  return rc;
}

// A prefix booted by Wine (win32 or win64), made once and copied for every test that wants a fresh one.
inline bool BootPrefix(const std::filesystem::path& prefix, const std::string& arch) {
  return RunInPrefix(prefix, {"wineboot", "-i"}, arch) == 0 && std::filesystem::exists(prefix / "system.reg");
}

// The system directories hold nearly all of a prefix's bytes (some 0.5 GB a view) and no program of a test writes
// to them, so their files are linked rather than copied; everything else, the hives above all, is a copy of its own.
inline void CopyPrefix(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const fs::path shared[] = {from / "drive_c" / "windows" / "system32", from / "drive_c" / "windows" / "syswow64"};
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = to / it->path().lexically_relative(from);
    if (it->is_symlink()) {
      fs::copy_symlink(it->path(), target);
    } else if (it->is_directory()) {
      fs::create_directory(target);
    } else {
      bool linked = false;
      for (const fs::path& dir : shared) {
        const auto [end, _] = std::mismatch(dir.begin(), dir.end(), it->path().begin(), it->path().end());
        if (end != dir.end()) continue;
        std::error_code ec;
        fs::create_hard_link(it->path(), target, ec);
        linked = !ec;
      }
      if (!linked) fs::copy_file(it->path(), target);
    }
  }
}

// The booted prefix of an architecture shared by every test process of a build (under ML_WINE_TEMPLATE_DIR):
// the first process that asks boots it, under a lock, the others wait for it. Nothing when Wine cannot boot one.
inline std::optional<std::filesystem::path> TemplatePrefix(const std::string& arch) {
  namespace fs = std::filesystem;
  if (!HaveWine32()) return std::nullopt;
#ifdef ML_WINE_TEMPLATE_DIR
  fs::path dir = ML_WINE_TEMPLATE_DIR;
#else
  fs::path dir = fs::temp_directory_path() / "ml-wine-templates";
#endif
  fs::create_directories(dir);
  fs::path done = dir / arch;
  int lock = ::open((dir / (arch + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return std::nullopt;
  ::flock(lock, LOCK_EX);
  if (!fs::exists(done / "system.reg")) {
    fs::path work = dir / (arch + ".boot");
    std::error_code ec;
    fs::remove_all(work, ec);
    if (BootPrefix(work, arch)) fs::rename(work, done);
  }
  ::close(lock);
  if (!fs::exists(done / "system.reg")) return std::nullopt;
  return done;
}

}  // namespace testsupport
