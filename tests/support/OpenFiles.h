// What this process holds open, as a test checks that nothing is left behind.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// Descriptors of this process open on files that have no name any more (or never had one, as O_TMPFILE files).
inline int UnnamedFilesOpen() {
  int count = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(e.path(), linkError).string();
    if (!linkError && target.find(" (deleted)") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace testsupport
