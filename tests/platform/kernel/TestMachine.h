// A temporary prefix for tests: a fresh minimal prefix in its own temporary directory, opened as a Machine with
// an environment and disk figures the test controls. Removed (with everything below it) at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/kernel/Machine.h"
#include "support/Files.h"

namespace testing_support {

namespace fs = std::filesystem;

class FakeDiskFigures final : public platform::kernel::DiskFigures {
 public:
  std::map<char, platform::kernel::DiskFigure> figures;
  std::optional<platform::kernel::DiskFigure> Measure(char drive, const fs::path&) override {
    auto it = figures.find(drive);
    if (it == figures.end()) return std::nullopt;
    return it->second;
  }
};

inline fs::path MakeTempDir(const std::string& tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ml-" + tag + "-XXXXXX";
  char* made = ::mkdtemp(templ.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

// Makes every directory below root writable again, so that a test that removed write bits can be cleaned up.
inline void RemoveTree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(root.c_str(), 0755);
  fs::remove_all(root, ec);
}

struct TestMachine {
  fs::path root;  // the temporary directory
  fs::path prefix;
  std::map<std::string, std::string> env;
  std::shared_ptr<FakeDiskFigures> disks = std::make_shared<FakeDiskFigures>();
  std::unique_ptr<platform::kernel::Machine> machine;

  bool watched = true;  // the machine watches directories (false: as on a host without watches)

  explicit TestMachine(platform::registry::Arch arch = platform::registry::Arch::Win32, std::string tag = "machine",
                       bool watchDirectories = true)
      : root(MakeTempDir(tag)), prefix(root / "prefix"), watched(watchDirectories) {
    platform::kernel::CreatePrefix(prefix, platform::kernel::PrefixOptions{arch, "tester"});
    Open();
  }
  ~TestMachine() {
    machine.reset();
    RemoveTree(root);
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  platform::kernel::MachineOptions Options() {
    platform::kernel::MachineOptions o;
    o.userName = "tester";
    o.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    o.diskFigures = disks;
    o.wineProgram = fs::path();  // no Wine unless a test asks for it
    o.watchDirectories = watched;
    return o;
  }
  void Open() {
    machine = std::make_unique<platform::kernel::Machine>(platform::kernel::Machine::Open(prefix, Options()));
  }
  platform::kernel::Machine& M() { return *machine; }
  fs::path C() const { return prefix / "drive_c"; }
};

}  // namespace testing_support
