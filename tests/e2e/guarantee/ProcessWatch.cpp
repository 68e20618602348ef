#include "e2e/guarantee/ProcessWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace guarantee {

namespace fs = std::filesystem;

namespace {

// The first line of a file of /proc; nullopt with errno set when it cannot be read.
std::optional<std::string> ReadProcLine(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  const int error = errno;
  ::close(fd);
  if (n < 0) {
    errno = error;
    return std::nullopt;
  }
  std::string line(buf, static_cast<std::size_t>(n));
  return line.substr(0, line.find('\n'));
}

}  // namespace

// Told from its system call and the path the call was given: opening the pipe's other end to find out would let
// that open return, and the installer would run on while the test acts.
std::optional<bool> WaitsToOpen(pid_t pid, const fs::path& fifo) {
  struct stat target {};
  if (::stat(fifo.c_str(), &target) != 0) return false;
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const fs::directory_entry& task : fs::directory_iterator(proc / "task", ec)) {
    const std::optional<std::string> line = ReadProcLine(task.path() / "syscall");
    if (!line) {
      if (errno == EACCES || errno == EPERM) return std::nullopt;
      continue;  // the thread has ended
    }
    // "number arg1 ... arg6 sp pc" while the thread waits in a call, "running" or "-1 sp pc" otherwise.
    std::istringstream fields(*line);
    long number = -1;
    std::vector<unsigned long long> args;
    fields >> number;
    for (std::string field; args.size() < 6 && fields >> field;)
      args.push_back(std::strtoull(field.c_str(), nullptr, 16));
    if (args.size() < 6) continue;
    int dirFd = AT_FDCWD;
    unsigned long long pathAt = 0, flags = 0;
    if (number == SYS_openat) {
      dirFd = static_cast<int>(args[0]);
      pathAt = args[1];
      flags = args[2];
#ifdef SYS_open
    } else if (number == SYS_open) {
      pathAt = args[0];
      flags = args[1];
#endif
    } else {
      continue;
    }
    // Only these opens wait for a writer.
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_NONBLOCK) != 0) continue;
    const int mem = ::open((proc / "mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::pread(mem, buf, sizeof buf, static_cast<off_t>(pathAt));
    ::close(mem);
    if (n <= 0) continue;
    std::string path(buf, ::strnlen(buf, static_cast<std::size_t>(n)));
    if (path.empty() || path.size() == static_cast<std::size_t>(n)) continue;
    if (path.front() != '/')
      path = (dirFd == AT_FDCWD ? proc / "cwd" : proc / "fd" / std::to_string(dirFd)).string() + "/" + path;
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == target.st_dev && named.st_ino == target.st_ino)
      return true;
  }
  return false;
}

}  // namespace guarantee
