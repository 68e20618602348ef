// Disk figures a test sets per drive, instead of what the host's file systems report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/kernel/Machine.h"

namespace testsupport {

class FakeDiskFigures final : public platform::kernel::DiskFigures {
 public:
  // What a drive the test has not set measures; by default it cannot be measured.
  explicit FakeDiskFigures(std::optional<platform::kernel::DiskFigure> unset = std::nullopt) : unset_(unset) {}

  std::optional<platform::kernel::DiskFigure> Measure(char drive, const std::filesystem::path& /*hostRoot*/) override {
    auto it = figures_.find(drive);
    if (it == figures_.end()) return unset_;
    return it->second;
  }
  void Set(char drive, platform::kernel::DiskFigure figure) { figures_[drive] = figure; }
  // Free bytes and unit; the drive is twice as large as what is free.
  void Set(char drive, std::uint64_t freeBytes, std::uint32_t allocationUnit) {
    figures_[drive] = platform::kernel::DiskFigure{freeBytes, freeBytes * 2, allocationUnit};
  }
  // The drive cannot be measured.
  void Fail(char drive) { figures_[drive] = std::nullopt; }
  // The drive measures as one the test has not set.
  void Forget(char drive) { figures_.erase(drive); }

 private:
  std::optional<platform::kernel::DiskFigure> unset_;
  std::map<char, std::optional<platform::kernel::DiskFigure>> figures_;
};

}  // namespace testsupport
