/*
 * Keeps a tree of drives and directories in memory and answers path queries from it. SplitPath
 * turns a path into a drive letter and names; AddDirectory walks those names and creates nodes,
 * while Find walks them without creating any and can rebuild the path as stored. FindDirectory and
 * SubDirectories both rest on Find. A drive has to be added before directories on it can be.
 */
#include "platform/toolkit/FileSystemView.h"

#include "platform/base/Text.h"

namespace platform::toolkit {
namespace {

char LowerLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Splits "C:\a\b" into the drive letter and the names; false when the text is not a full path with a drive.
bool SplitPath(std::string_view path, char& letter, std::vector<std::string>& names) {
  if (path.size() < 2 || path[1] != ':') return false;
  letter = LowerLetter(path[0]);
  if (letter < 'a' || letter > 'z') return false;
  std::string_view rest = path.substr(2);
  // A bare "C:" passes and yields no names, like the root; "C:a" is turned down because a
  // separator must follow the colon.
  if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') return false;
  std::string current;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      // Empty names are dropped, so doubled or trailing separators don't matter: "C:\a\\b\" yields
      // a and b.
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) names.push_back(current);
  return true;
}

}  // namespace

void MemoryFileSystemView::AddDrive(char letter, std::string label) {
  // Adding a letter again replaces its label and empties its tree.
  drives_[LowerLetter(letter)] = {std::move(label), Dir{}};
}

void MemoryFileSystemView::AddDirectory(std::string_view windowsPath) {
  char letter = 0;
  std::vector<std::string> names;
  if (!SplitPath(windowsPath, letter, names)) return;
  auto drive = drives_.find(letter);
  if (drive == drives_.end()) return;
  Dir* dir = &drive->second.second;
  for (const std::string& name : names) {
    Dir& child = dir->children[text::ToUpper(name)];
    // Only a new node has an empty name, so the first spelling stays: "C:\Temp" followed by
    // "c:\TEMP\x" keeps Temp.
    if (child.name.empty()) child.name = name;
    dir = &child;
  }
}

std::vector<DriveEntry> MemoryFileSystemView::Drives() const {
  std::vector<DriveEntry> out;
  for (const auto& [letter, drive] : drives_) out.push_back({letter, drive.first});
  return out;
}

const MemoryFileSystemView::Dir* MemoryFileSystemView::Find(std::string_view windowsPath, std::string* spelled) const {
  char letter = 0;
  std::vector<std::string> names;
  if (!SplitPath(windowsPath, letter, names)) return nullptr;
  auto drive = drives_.find(letter);
  if (drive == drives_.end()) return nullptr;
  const Dir* dir = &drive->second.second;
  std::string out(1, static_cast<char>(letter - 'a' + 'A'));
  out += ":";
  for (const std::string& name : names) {
    if (name == ".") continue;
    auto it = dir->children.find(text::ToUpper(name));
    if (it == dir->children.end()) return nullptr;
    dir = &it->second;
    out += "\\" + dir->name;
  }
  // The loop puts a backslash before each name, so a path without names would end as "C:" instead
  // of "C:\".
  if (names.empty()) out += "\\";
  if (spelled) *spelled = out;
  return dir;
}

std::optional<std::string> MemoryFileSystemView::FindDirectory(std::string_view windowsPath) const {
  std::string spelled;
  if (!Find(windowsPath, &spelled)) return std::nullopt;
  return spelled;
}

std::vector<std::string> MemoryFileSystemView::SubDirectories(std::string_view directory) const {
  std::vector<std::string> out;
  if (const Dir* dir = Find(directory, nullptr)) {
    // The upper-case keys put the names in order without regard to case.
    for (const auto& [key, child] : dir->children) out.push_back(child.name);
  }
  return out;
}

}  // namespace platform::toolkit
