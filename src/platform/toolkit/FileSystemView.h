// What the drive and directory lists show of the machine: its drives and the sub directories of a Windows path.
// The machine layer implements it over the real drives; MemoryFileSystemView serves tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::toolkit {

struct DriveEntry {
  char letter = 'c';  // lower case
  std::string label;  // volume label, may be empty
};

class FileSystemView {
 public:
  virtual ~FileSystemView() = default;
  virtual std::vector<DriveEntry> Drives() const = 0;
  // The directory as the system spells it ("C:\Program Files", a root as "C:\"), or nullopt when it does not exist.
  virtual std::optional<std::string> FindDirectory(std::string_view windowsPath) const = 0;
  // Names of the sub directories of an existing directory, in the order the list shows them.
  virtual std::vector<std::string> SubDirectories(std::string_view directory) const = 0;
};

// Drives and directories held in memory. Paths are Windows paths; '/' counts as '\'; case is ignored.
class MemoryFileSystemView : public FileSystemView {
 public:
  void AddDrive(char letter, std::string label = {});
  // Adds the directory and every directory above it; the drive must have been added.
  void AddDirectory(std::string_view windowsPath);

  std::vector<DriveEntry> Drives() const override;
  std::optional<std::string> FindDirectory(std::string_view windowsPath) const override;
  std::vector<std::string> SubDirectories(std::string_view directory) const override;

 private:
  struct Dir {
    std::string name;
    std::map<std::string, Dir> children;  // by upper-case name
  };
  const Dir* Find(std::string_view windowsPath, std::string* spelled) const;

  std::map<char, std::pair<std::string, Dir>> drives_;
};

}  // namespace platform::toolkit
