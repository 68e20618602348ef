// Compressed files of the Windows compression tool (the SZDD format: "SZDD" 88 F0 27 33, then the LZSS data),
// expanded here in blocks at the speed of the disk. Host paths only: callers resolve Windows paths first.
#pragma once

#include <cstddef>
#include <filesystem>

namespace platform::version {

// True when the file starts with the SZDD signature. Missing or short files are not compressed.
bool IsCompressed(const std::filesystem::path& hostPath);
// The same test on the first n bytes of a file.
inline constexpr std::size_t kCompressedSignatureSize = 8;
bool StartsCompressed(const unsigned char* head, std::size_t n);

enum class ExpandStatus {
  Ok,
  SourceUnreadable,  // cannot be opened or read
  SourceDamaged,     // not SZDD, or its data does not give the length its header promises
  WriteFailed,       // the output could not be written (writeErrno tells why)
  OutOfMemory,
};
struct ExpandResult {
  ExpandStatus status = ExpandStatus::Ok;
  int writeErrno = 0;
  bool ok() const { return status == ExpandStatus::Ok; }
};

// Expands a compressed file into an open descriptor positioned where the data should go.
ExpandResult ExpandToDescriptor(const std::filesystem::path& source, int outFd);

// Expands source into destination (made or replaced). On failure nothing is left under the destination name.
bool ExpandCompressedFile(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace platform::version
