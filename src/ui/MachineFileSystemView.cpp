/*
 * Answers the toolkit's drive and directory lists from the target machine. The machine lists the
 * drives and resolves paths, while attributes and directory searches come from the run time's file
 * services. Their run-time errors become "no such directory" or an empty list, so a drive that
 * cannot be read does not break the dialog.
 */
#include "ui/MachineFileSystemView.h"

#include <algorithm>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"

namespace ui {

namespace tk = platform::toolkit;
namespace rt = platform::runtime;
using platform::RuntimeError;

std::vector<tk::DriveEntry> MachineFileSystemView::Drives() const {
  std::vector<tk::DriveEntry> out;
  for (const platform::kernel::DriveInfo& drive : machine_.ListDrives()) {
    out.push_back({platform::text::ToLower(std::string(1, drive.letter))[0], {}});
  }
  return out;
}

// Names resolved as "Windows" and "Temp" on drive C give "C:\Windows\Temp", with no backslash at
// the end; a root has no names and gives "C:\".
std::optional<std::string> MachineFileSystemView::FindDirectory(std::string_view windowsPath) const {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
  const platform::kernel::Resolution r = machine_.Resolve(windowsPath, platform::kernel::Existence::Existing);
  if (!r.ok() || r.windows.IsUnc()) return std::nullopt;
  try {
    if ((files_.GetAttr(windowsPath) & rt::kAttrDirectory) == 0) return std::nullopt;
  } catch (const RuntimeError&) {
    return std::nullopt;
  }
  // Spelled as the disk has it, the drive letter in upper case.
  std::string spelled = std::string(1, r.windows.drive) + ":";
  for (const std::string& name : r.names) spelled += "\\" + name;
  if (r.names.empty()) spelled += "\\";
  return spelled;
}

std::vector<std::string> MachineFileSystemView::SubDirectories(std::string_view directory) const {
  std::vector<std::string> out;
  std::string base(directory);
  if (base.empty()) return out;
  if (base.back() != '\\') base += "\\";
  try {
    // The directory attribute adds directories to the plain files the search finds, so files are
    // filtered out below.
    for (std::string name = files_.Dir(base + "*.*", rt::kAttrDirectory); !name.empty(); name = files_.Dir()) {
      if (name == "." || name == "..") continue;
      out.push_back(name);
    }
    std::erase_if(out, [&](const std::string& name) {
      // An entry whose attributes cannot be read is dropped alone; the others stay.
      try {
        return (files_.GetAttr(base + name) & rt::kAttrDirectory) == 0;
      } catch (const RuntimeError&) {
        return true;
      }
    });
  } catch (const RuntimeError&) {
    return {};
  }
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return platform::text::CompareNoCase(a, b) < 0; });
  return out;
}

}  // namespace ui
