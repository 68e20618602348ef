// A temporary prefix for tests: a fresh minimal prefix in its own temporary directory, opened as a Machine with
// an environment and disk figures the test controls. Removed (with everything below it) at the end.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/kernel/Machine.h"
#include "support/FakeDiskFigures.h"
#include "support/Files.h"
#include "support/MachineOptions.h"
#include "support/TempDir.h"

namespace testsupport {

struct TestMachine {
  TempDir dir;
  std::filesystem::path root;  // the temporary directory
  std::filesystem::path prefix;
  std::map<std::string, std::string> env;
  std::shared_ptr<FakeDiskFigures> disks = std::make_shared<FakeDiskFigures>();
  std::unique_ptr<platform::kernel::Machine> machine;

  bool watched = true;  // the machine watches directories (false: as on a host without watches)

  explicit TestMachine(platform::registry::Arch arch = platform::registry::Arch::Win32, std::string tag = "machine",
                       bool watchDirectories = true)
      : dir(tag), root(dir.Path()), prefix(root / "prefix"), watched(watchDirectories) {
    platform::kernel::CreatePrefix(prefix, platform::kernel::PrefixOptions{arch, "tester"});
    Open();
  }
  ~TestMachine() { machine.reset(); }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  platform::kernel::MachineOptions Options() {
    platform::kernel::MachineOptions o = TestMachineOptions();  // no Wine unless a test asks for it
    o.environment = EnvironmentOf(env);
    o.diskFigures = disks;
    o.watchDirectories = watched;
    return o;
  }
  void Open() {
    machine = std::make_unique<platform::kernel::Machine>(platform::kernel::Machine::Open(prefix, Options()));
  }
  platform::kernel::Machine& M() { return *machine; }
  std::filesystem::path C() const { return prefix / "drive_c"; }
};

}  // namespace testsupport
