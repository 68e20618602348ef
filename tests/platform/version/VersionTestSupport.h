// A fresh minimal prefix opened as a Machine, files written on its C: drive, and the byte helpers the
// version suites share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/MachineOptions.h"
#include "support/PeBuilder.h"
#include "support/TempDir.h"

namespace version_test {

namespace fs = std::filesystem;

// A prefix in its own temporary directory, created and then opened as one machine for user
// "tester". CreatePrefix has to run before Machine::Open, which is given the same path. Copying is
// deleted because each object stands for one directory and the one machine over it.
class TestPrefix {
 public:
  TestPrefix() {
    platform::kernel::CreatePrefix(root_ / "prefix",
                                   platform::kernel::PrefixOptions{platform::registry::Arch::Win32, "tester"});
    const platform::kernel::MachineOptions options = testsupport::TestMachineOptions();
    machine_ = std::make_unique<platform::kernel::Machine>(platform::kernel::Machine::Open(root_ / "prefix", options));
  }
  // The machine goes first, while dir_ and the files under it still exist.
  ~TestPrefix() { machine_.reset(); }
  TestPrefix(const TestPrefix&) = delete;
  TestPrefix& operator=(const TestPrefix&) = delete;

  platform::kernel::Machine& M() { return *machine_; }
  // Host directory of C:\.
  fs::path C() const { return root_ / "prefix" / "drive_c"; }

 private:
  // The order of these members matters: root_ is initialised from dir_, and the constructor body
  // builds the prefix below root_.
  testsupport::TempDir dir_{"version"};
  fs::path root_ = dir_.Path();
  std::unique_ptr<platform::kernel::Machine> machine_;
};

// The range constructor keeps the zero bytes of the image, which a conversion from a C string
// would cut at.
inline std::string ImageBytes(const testsupport::PeImageDesign& peImage) {
  std::vector<std::uint8_t> image = testsupport::BuildPeImage(peImage);
  return std::string(image.begin(), image.end());
}

}  // namespace version_test
