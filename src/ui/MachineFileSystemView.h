// What the drive and directory lists of the installer's dialogs show: the drives of the target machine and the
// directories below them, read through the run time's file services. Listing sub directories uses the run time's
// directory search, so it starts a new search: no caller may be in the middle of one while a list is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/FileSystemView.h"

namespace platform::kernel {
class Machine;
}
namespace platform::runtime {
class Files;
}

namespace ui {

class MachineFileSystemView : public platform::toolkit::FileSystemView {
 public:
  MachineFileSystemView(platform::kernel::Machine& machine, platform::runtime::Files& files)
      : machine_(machine), files_(files) {}

  std::vector<platform::toolkit::DriveEntry> Drives() const override;
  std::optional<std::string> FindDirectory(std::string_view windowsPath) const override;
  std::vector<std::string> SubDirectories(std::string_view directory) const override;

 private:
  platform::kernel::Machine& machine_;
  platform::runtime::Files& files_;
};

}  // namespace ui
