// Reading and writing whole files on the host, as the tests do it to set up a case and look at its result.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

// The file's bytes; empty when it is missing or cannot be read. Read through istream::read, which turns a failed
// read (a directory, /proc/<pid>/stat of a process that ends meanwhile) into badbit, where reading the buffer
// straight would throw.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {};
  return bytes;
}

// Replaces the file with the bytes as given, making the directories above it.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
