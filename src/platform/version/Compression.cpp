#include "platform/version/Compression.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/UniqueFd.h"

namespace platform::version {
namespace {

constexpr unsigned char kSzddSignature[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};

// The header: the signature, the method ('A'), the last letter of the name, the expanded length (little-endian).
constexpr std::size_t kHeaderSize = 14;
constexpr unsigned char kMethodA = 'A';

// The LZSS window of the format: 4,096 bytes, filled with blanks, the first byte written at 4,096 - 16.
constexpr std::size_t kWindowSize = 4096;
constexpr std::size_t kWindowStart = kWindowSize - 16;

constexpr std::size_t kBufferSize = 64 * 1024;

// Reads the source a block at a time; a failed read keeps its errno.
class Input {
 public:
  explicit Input(int fd) : fd_(fd), buffer_(std::make_unique<unsigned char[]>(kBufferSize)) {}

  // The next byte, or -1 at the end of the file or on an error (readErrno tells which).
  int Next() {
    if (next_ == filled_ && !Fill()) return -1;
    return buffer_[next_++];
  }
  int readErrno = 0;

 private:
  bool Fill() {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.get(), kBufferSize);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readErrno = errno;
      if (n <= 0) return false;
      next_ = 0;
      filled_ = static_cast<std::size_t>(n);
      return true;
    }
  }
  int fd_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

// Gathers the output and writes it a block at a time; the first failed write keeps its errno and ends the writing.
class Output {
 public:
  explicit Output(int fd) : fd_(fd), buffer_(std::make_unique<unsigned char[]>(kBufferSize)) {}

  bool Put(unsigned char c) {
    if (filled_ == kBufferSize && !Flush()) return false;
    buffer_[filled_++] = c;
    return true;
  }
  bool Flush() {
    std::size_t done = 0;
    while (done < filled_ && writeErrno == 0) {
      const ssize_t n = ::write(fd_, buffer_.get() + done, filled_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) writeErrno = errno;
      if (n == 0) writeErrno = ENOSPC;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    written += done;
    filled_ = 0;
    return writeErrno == 0;
  }
  // Bytes given to Put so far, written or waiting.
  std::uint64_t Count() const { return written + filled_; }

  int writeErrno = 0;
  std::uint64_t written = 0;

 private:
  int fd_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t filled_ = 0;
};

}  // namespace

bool StartsCompressed(const unsigned char* head, std::size_t n) {
  static_assert(sizeof kSzddSignature == kCompressedSignatureSize);
  return n >= sizeof kSzddSignature && std::memcmp(head, kSzddSignature, sizeof kSzddSignature) == 0;
}

bool IsCompressed(const std::filesystem::path& hostPath) {
  UniqueFd fd(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  unsigned char head[sizeof kSzddSignature];
  ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  return n > 0 && StartsCompressed(head, static_cast<std::size_t>(n));
}

ExpandResult ExpandToDescriptor(const std::filesystem::path& source, int outFd) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return {ExpandStatus::SourceUnreadable, 0};
  Input input(in.get());
  unsigned char header[kHeaderSize];
  for (unsigned char& b : header) {
    const int c = input.Next();
    if (c < 0) return {input.readErrno != 0 ? ExpandStatus::SourceUnreadable : ExpandStatus::SourceDamaged, 0};
    b = static_cast<unsigned char>(c);
  }
  if (!StartsCompressed(header, sizeof header) || header[8] != kMethodA) return {ExpandStatus::SourceDamaged, 0};
  const std::uint64_t length = std::uint64_t{header[10]} | std::uint64_t{header[11]} << 8 |
                               std::uint64_t{header[12]} << 16 | std::uint64_t{header[13]} << 24;

  // Each control byte, low bit first, says of the next eight items: 1 a literal byte, 0 a match of two bytes
  // (window position: the first byte and the high nibble of the second; length: its low nibble + 3). The data
  // ends with the file; the format has no checksum, so a cut or garbled stream shows only as a length that does
  // not match the header's.
  unsigned char window[kWindowSize];
  std::memset(window, ' ', sizeof window);
  std::size_t at = kWindowStart;
  Output output(outFd);
  bool overrun = false;
  for (;;) {
    const int control = input.Next();
    if (control < 0) break;
    bool ended = false;
    for (int bit = 0; bit < 8 && !ended; ++bit) {
      if (((control >> bit) & 1) != 0) {
        const int c = input.Next();
        if (c < 0) {
          ended = true;
          break;
        }
        window[at] = static_cast<unsigned char>(c);
        at = (at + 1) & (kWindowSize - 1);
        if (!output.Put(static_cast<unsigned char>(c))) break;
      } else {
        const int lo = input.Next();
        const int hi = lo < 0 ? -1 : input.Next();
        if (hi < 0) {
          ended = true;
          break;
        }
        std::size_t from = static_cast<std::size_t>(lo) | (static_cast<std::size_t>(hi & 0xF0) << 4);
        const int count = (hi & 0x0F) + 3;
        for (int i = 0; i < count; ++i) {
          const unsigned char c = window[from];
          from = (from + 1) & (kWindowSize - 1);
          window[at] = c;
          at = (at + 1) & (kWindowSize - 1);
          if (!output.Put(c)) break;
        }
      }
      if (output.writeErrno != 0) break;
      // More than the header promises is damage already; stop before writing without end.
      if (output.Count() > length) {
        overrun = true;
        break;
      }
    }
    if (ended || overrun || output.writeErrno != 0) break;
  }
  if (output.writeErrno == 0) output.Flush();

  if (output.writeErrno != 0) return {ExpandStatus::WriteFailed, output.writeErrno};
  if (input.readErrno != 0) return {ExpandStatus::SourceUnreadable, 0};
  if (overrun || output.written != length) return {ExpandStatus::SourceDamaged, 0};
  return {};
}

bool ExpandCompressedFile(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // Expand beside the destination and rename, so that a failure leaves an existing destination untouched.
  std::string pattern = destination.string() + ".XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok;
  {
    UniqueFd out(fd);
    ok = ExpandToDescriptor(source, out.get()).ok() && ::fchmod(out.get(), 0644) == 0 && ::fsync(out.get()) == 0;
  }
  if (ok) ok = ::rename(pattern.c_str(), destination.c_str()) == 0;
  if (!ok) ::unlink(pattern.c_str());
  return ok;
}

}  // namespace platform::version
