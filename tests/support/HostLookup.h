// What tests look up on the host: the source tree (for media/ and fixtures) and programs on PATH, both read
// through the one environment lookup the programs use.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Environment.h"

namespace testsupport {

// The source tree: ML_SOURCE_DIR (CTest sets it), else the tree this header sits in.
inline std::filesystem::path SourceDir() {
  if (auto dir = platform::HostEnvironment()("ML_SOURCE_DIR"); dir && !dir->empty()) return *dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// The sample distribution as the build assembles it (build/media: media/ with the files made at build time).
inline std::filesystem::path SampleMediaDir() {
#ifdef ML_SAMPLE_MEDIA_DIR
  return ML_SAMPLE_MEDIA_DIR;
#else
  return SourceDir() / "media";
#endif
}

// The first executable `name` in a directory of PATH.
inline std::optional<std::filesystem::path> FindOnPath(const std::string& name) {
  const std::string path = platform::HostEnvironment()("PATH").value_or("/usr/bin:/bin");
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t sep = path.find(':', from);
    if (sep == std::string::npos) sep = path.size();
    const std::string dir = path.substr(from, sep - from);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = sep + 1;
  }
  return std::nullopt;
}

}  // namespace testsupport
