#include "platform/version/Compression.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/UniqueFd.h"

namespace platform::version {
namespace {

constexpr unsigned char kSzddSignature[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};

// libmspack talks to files through a table of functions; ours works on two descriptors the caller opened, so
// that every read and write error keeps its errno and the output file is the one the caller made. The LZSS decoder
// hands the table one byte at a time and leaves buffering to it, so both sides go through a buffer of their own:
// reads are served from a block read ahead, writes are gathered and written a block at a time.
constexpr std::size_t kBufferSize = 64 * 1024;

struct DescriptorFile {
  mspack_file base;  // first member: libmspack hands this pointer back to us
  int fd = -1;
  struct DescriptorSystem* owner = nullptr;
  bool output = false;
  // Input: buffer[next, filled) is what was read ahead; the descriptor stands at the end of it.
  // Output: buffer[0, filled) waits to be written.
  std::unique_ptr<char[]> buffer;
  std::size_t next = 0;
  std::size_t filled = 0;
};

struct DescriptorSystem {
  mspack_system base;  // first member, as above
  int readErrno = 0;
  int writeErrno = 0;
  std::uint64_t written = 0;  // bytes that reached the output descriptor
  DescriptorFile in{};
  DescriptorFile out{};
};

DescriptorSystem* SystemOf(mspack_system* self) { return reinterpret_cast<DescriptorSystem*>(self); }
DescriptorFile* FileOf(mspack_file* file) { return reinterpret_cast<DescriptorFile*>(file); }

mspack_file* OpenFile(mspack_system* self, const char* /*name*/, int mode) {
  DescriptorSystem* sys = SystemOf(self);
  if (mode == MSPACK_SYS_OPEN_READ) return &sys->in.base;
  if (mode == MSPACK_SYS_OPEN_WRITE) return &sys->out.base;
  return nullptr;
}

void CloseFile(mspack_file* /*file*/) {}  // the caller owns the descriptors

// Writes what the output buffer holds; false with writeErrno set when the descriptor refuses any of it.
bool Flush(DescriptorFile* f) {
  std::size_t done = 0;
  while (done < f->filled) {
    ssize_t n = ::write(f->fd, f->buffer.get() + done, f->filled - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      f->owner->writeErrno = errno;
      break;
    }
    if (n == 0) {
      f->owner->writeErrno = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  f->owner->written += done;
  // What was not written is dropped: the caller sees the error and discards the output.
  f->filled = 0;
  return f->owner->writeErrno == 0;
}

int ReadFile(mspack_file* file, void* buffer, int bytes) {
  DescriptorFile* f = FileOf(file);
  if (bytes < 0) return -1;
  auto* p = static_cast<char*>(buffer);
  const auto wanted = static_cast<std::size_t>(bytes);
  std::size_t done = 0;
  // Short reads mean end of file to libmspack, so read until the count or the end.
  while (done < wanted) {
    if (f->next < f->filled) {
      const std::size_t n = std::min(wanted - done, f->filled - f->next);
      std::memcpy(p + done, f->buffer.get() + f->next, n);
      f->next += n;
      done += n;
      continue;
    }
    ssize_t n = ::read(f->fd, f->buffer.get(), kBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      f->owner->readErrno = errno;
      return -1;
    }
    if (n == 0) break;
    f->next = 0;
    f->filled = static_cast<std::size_t>(n);
  }
  return static_cast<int>(done);
}

int WriteFile(mspack_file* file, void* buffer, int bytes) {
  DescriptorFile* f = FileOf(file);
  if (bytes < 0 || f->owner->writeErrno != 0) return -1;
  const auto* p = static_cast<const char*>(buffer);
  const auto count = static_cast<std::size_t>(bytes);
  // The decoder's usual call: one byte, with room for it.
  if (count == 1 && f->filled < kBufferSize) {
    f->buffer[f->filled++] = *p;
    return 1;
  }
  std::size_t done = 0;
  while (done < count) {
    if (f->filled == kBufferSize && !Flush(f)) return -1;
    const std::size_t n = std::min(count - done, kBufferSize - f->filled);
    std::memcpy(f->buffer.get() + f->filled, p + done, n);
    f->filled += n;
    done += n;
  }
  return bytes;
}

off_t TellFile(mspack_file* file) {
  DescriptorFile* f = FileOf(file);
  const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
  if (at < 0) return at;
  // The descriptor stands past what was read ahead, or before what waits to be written.
  if (f->output) return at + static_cast<off_t>(f->filled);
  return at - static_cast<off_t>(f->filled - f->next);
}

int SeekFile(mspack_file* file, off_t offset, int mode) {
  DescriptorFile* f = FileOf(file);
  if (f->output) {
    if (!Flush(f)) return -1;
  } else if (mode == MSPACK_SYS_SEEK_CUR) {
    // Relative to where the reader stands, not to where the descriptor does.
    offset -= static_cast<off_t>(f->filled - f->next);
  }
  if (!f->output) f->next = f->filled = 0;
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return ::lseek(f->fd, offset, whence) < 0 ? -1 : 0;
}

void Message(mspack_file* /*file*/, const char* /*format*/, ...) {}

void* Alloc(mspack_system* /*self*/, std::size_t bytes) { return std::malloc(bytes); }
void Free(void* ptr) { std::free(ptr); }
void Copy(void* src, void* dest, std::size_t bytes) { std::memcpy(dest, src, bytes); }

bool LibraryUsable() {
  static const bool usable = mspack_sys_selftest_internal(static_cast<int>(sizeof(off_t))) == MSPACK_ERR_OK;
  return usable;
}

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
  unsigned char head[sizeof kSzddSignature];
  const ssize_t got = ::pread(in.get(), head, sizeof head, 0);
  if (got <= 0 || !StartsCompressed(head, static_cast<std::size_t>(got))) return {ExpandStatus::SourceDamaged, 0};
  if (!LibraryUsable()) return {ExpandStatus::SourceUnreadable, 0};

  DescriptorSystem sys;
  sys.base.open = OpenFile;
  sys.base.close = CloseFile;
  sys.base.read = ReadFile;
  sys.base.write = WriteFile;
  sys.base.seek = SeekFile;
  sys.base.tell = TellFile;
  sys.base.message = Message;
  sys.base.alloc = Alloc;
  sys.base.free = Free;
  sys.base.copy = Copy;
  sys.base.null_ptr = nullptr;
  sys.in.fd = in.get();
  sys.in.owner = &sys;
  sys.in.buffer = std::make_unique<char[]>(kBufferSize);
  sys.out.fd = outFd;
  sys.out.owner = &sys;
  sys.out.output = true;
  sys.out.buffer = std::make_unique<char[]>(kBufferSize);

  msszdd_decompressor* szdd = mspack_create_szdd_decompressor(&sys.base);
  if (szdd == nullptr) return {ExpandStatus::OutOfMemory, 0};
  static const char kInputName[] = "input";
  static const char kOutputName[] = "output";
  ExpandResult result;
  msszddd_header* header = szdd->open(szdd, kInputName);
  if (header == nullptr) {
    int err = szdd->last_error(szdd);
    result.status = err == MSPACK_ERR_NOMEMORY ? ExpandStatus::OutOfMemory
                    : sys.readErrno != 0       ? ExpandStatus::SourceUnreadable
                                               : ExpandStatus::SourceDamaged;
  } else {
    int err = szdd->extract(szdd, header, kOutputName);
    if (sys.writeErrno == 0) Flush(&sys.out);
    if (sys.writeErrno != 0 || err == MSPACK_ERR_WRITE) {
      result = {ExpandStatus::WriteFailed, sys.writeErrno != 0 ? sys.writeErrno : EIO};
    } else if (sys.readErrno != 0) {
      result.status = ExpandStatus::SourceUnreadable;
    } else if (err == MSPACK_ERR_NOMEMORY) {
      result.status = ExpandStatus::OutOfMemory;
    } else if (err != MSPACK_ERR_OK || header->length < 0 ||
               sys.written != static_cast<std::uint64_t>(header->length)) {
      // The format has no checksum: a cut or garbled stream shows only as a length that does not match.
      result.status = ExpandStatus::SourceDamaged;
    }
    szdd->close(szdd, header);
  }
  mspack_destroy_szdd_decompressor(szdd);
  return result;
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
