#include "platform/kernel/PrefixLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform::kernel {

namespace fs = std::filesystem;

namespace {

std::system_error SystemError(const std::string& what) { return {errno, std::generic_category(), what}; }

bool SameFile(int fd, const fs::path& file) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(file.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int TryLock(int fd) {
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc;
}

// A descriptor named by the variable that is open on this very file, made close-on-exec: the programs this one
// starts get it only when they are handed it.
std::optional<int> InheritedDescriptor(const fs::path& file, const EnvironmentLookup& environment) {
  const auto text = environment(kPrefixLockVariable);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text->c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || fd < 0 || fd > 65535) return std::nullopt;
  const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
  if (flags < 0 || !SameFile(static_cast<int>(fd), file)) return std::nullopt;
  ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  return static_cast<int>(fd);
}

}  // namespace

PrefixLock PrefixLock::Acquire(const fs::path& prefixDir, const EnvironmentLookup& environment) {
  const fs::path file = prefixDir / kPrefixLockFile;

  if (const auto inherited = InheritedDescriptor(file, environment)) {
    // The same open description as the parent's: taking it again succeeds while the parent holds it. If the
    // parent has ended meanwhile, this takes it afresh, and another run that was quicker wins.
    if (TryLock(*inherited) == 0) return PrefixLock(*inherited, file, true);
    ::close(*inherited);
  }

  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw SystemError("cannot open the lock file " + file.string());
  if (TryLock(fd) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw PrefixBusy("another installation or removal is running on the prefix " + prefixDir.string() +
                       "; wait until it has ended");
    errno = error;
    throw SystemError("cannot lock " + file.string());
  }
  return PrefixLock(fd, file, false);
}

PrefixLock::PrefixLock(PrefixLock&& other) noexcept
    : fd_(other.fd_), file_(std::move(other.file_)), handedDown_(other.handedDown_) {
  other.fd_ = -1;
}

PrefixLock& PrefixLock::operator=(PrefixLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    file_ = std::move(other.file_);
    handedDown_ = other.handedDown_;
    other.fd_ = -1;
  }
  return *this;
}

// Only closed, never unlocked: an explicit unlock would free the lock for every program sharing the description.
PrefixLock::~PrefixLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::pair<std::string, std::string> PrefixLock::Variable() const { return {kPrefixLockVariable, std::to_string(fd_)}; }

std::string PrefixLock::Note() const {
  std::string note;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("cannot read " + file_.string());
    if (n == 0) break;
    note.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  while (!note.empty() && note.back() == '\n') note.pop_back();
  return note;
}

void PrefixLock::WriteNote(const std::string& note) const {
  const std::string text = note.empty() ? std::string() : note + "\n";
  if (::ftruncate(fd_, 0) != 0) throw SystemError("cannot write " + file_.string());
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SystemError("cannot write " + file_.string());
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd_) != 0) throw SystemError("cannot write " + file_.string());
}

}  // namespace platform::kernel
