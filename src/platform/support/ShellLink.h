// Shortcuts in the Windows shell link format (.lnk): what Windows and Wine write and read.
//
// A link holds the target as an ID list (My Computer, the volume, one file entry per component, each with its
// long name in UTF-16), as link information (the local base path, the volume's drive type and serial), and the strings
// the shell shows and passes: description, relative path, working directory, arguments and icon location, all
// stored as UTF-16 (the IsUnicode flag is set) so that any character survives. A path the ANSI code page cannot
// hold also gets the Unicode form of the local base path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

namespace platform::kernel {
class Machine;
}

namespace platform::support {

// ShowCommand values.
inline constexpr DWORD SW_SHOWNORMAL = 1;
inline constexpr DWORD SW_SHOWMAXIMIZED = 3;
inline constexpr DWORD SW_SHOWMINNOACTIVE = 7;

// One component of the target below the volume.
struct ShellLinkItem {
  std::string name;  // UTF-8
  bool fDirectory = false;
  std::uint32_t size = 0;
  std::uint16_t dosDate = 0;  // modification time, FAT form; 0 = not set
  std::uint16_t dosTime = 0;
  std::uint16_t attributes = 0;  // FILE_ATTRIBUTE_*
};

struct ShellLink {
  std::string strTarget;  // full Windows path "C:\dir\file.exe" (UTF-8)
  std::vector<ShellLinkItem> items;
  UINT driveType = 3;  // DRIVE_FIXED
  DWORD volumeSerial = 0;
  std::string strVolumeLabel;

  // The target's own figures, as the header carries them.
  std::uint32_t targetAttributes = 0;
  std::uint32_t targetSize = 0;
  std::uint64_t targetWriteTime = 0;  // FILETIME

  // Strings; nothing = absent (an empty text is written as present but empty).
  std::optional<std::string> strDescription;
  std::optional<std::string> strRelativePath;
  std::optional<std::string> strWorkingDir;
  std::optional<std::string> strArguments;
  std::optional<std::string> strIconLocation;
  std::int32_t iconIndex = 0;
  DWORD showCommand = SW_SHOWNORMAL;
};

// The file's bytes.
std::vector<std::uint8_t> EncodeShellLink(const ShellLink& link);

// A link to a full Windows path of the machine, its ID list and figures taken from the file system where the
// path exists (components that do not exist get entries without times). Nothing when the text is no full local
// path (a network path, a relative one, a drive without a root).
std::optional<ShellLink> DescribeShellLinkTarget(const kernel::Machine& machine, std::string_view windowsTarget);

// Writes the link file at a Windows path whose directory exists (replacing a file already there). False when
// the path does not resolve or the file cannot be written.
bool WriteShellLinkFile(const kernel::Machine& machine, std::string_view windowsLinkPath, const ShellLink& link);

}  // namespace platform::support
