/*
 * Runs a queue of file copies on one worker thread and hands out the finished ones as open
 * descriptors without names. Offer queues a job and starts the worker, Work takes the first queued
 * job and runs Copy with the mutex released, then records the result under the mutex again. Claim
 * matches a result to the file the caller has open, and Name links it into a directory. The job
 * list is shared under one mutex, and a single condition variable carries both new work to the
 * worker and finished work to the waiting caller.
 */
#include "platform/version/CopyAhead.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/version/Compression.h"

namespace platform::version {

namespace {

// The nanosecond part of the modification time catches a rewrite to the same size within one
// second.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The whole of in into out from their starts; false on any failure.
bool CopyAll(int in, int out) {
  // Explicit offsets leave both descriptors' own positions alone and let the fallback loop resume
  // where the kernel copy stopped: if that fails with EXDEV after 1 GiB, reading goes on from byte
  // 1 GiB.
  loff_t inAt = 0;
  loff_t outAt = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::pread(in, buffer.data(), buffer.size(), inAt);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A write may take fewer bytes than asked, so the block is finished before inAt moves on.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), outAt);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
      outAt += w;
    }
    inAt += n;
  }
}

}  // namespace

CopyAhead::CopyAhead(Limits limits) : limits_(limits) {}

// Joins the worker, since destroying a joinable std::thread ends the process.
CopyAhead::~CopyAhead() { Discard(); }

// Call with mutex_ held. It sums the sizes the caller announced, not those found on disk, and a
// failed job counts until it is dropped.
std::uint64_t CopyAhead::BytesLocked() const {
  std::uint64_t bytes = 0;
  for (const auto& job : jobs_) bytes += job->size;
  return bytes;
}

bool CopyAhead::Offer(std::uint64_t tag, std::string sourceHost, std::string destDirHost, std::uint64_t size,
                      char drive) {
  std::unique_lock lock(mutex_);
  // With the default 8 MiB and 6 MiB already queued, an offer of 2 MiB still fits and one byte
  // more is refused.
  if (jobs_.size() >= limits_.files || BytesLocked() + size > limits_.bytes) return false;
  auto job = std::make_shared<Job>();
  job->tag = tag;
  job->source = std::move(sourceHost);
  job->destDir = std::move(destDirHost);
  job->size = size;
  job->drive = drive;
  jobs_.push_back(std::move(job));
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  // A worker that is not idle scans the queue before it next sleeps, so it needs no wake-up.
  const bool wake = idle_;
  lock.unlock();
  if (wake) changed_.notify_all();
  return true;
}

// Call with mutex_ held. A job being copied has no descriptors here yet; marking it failed makes
// Work close them when Copy returns.
void CopyAhead::Close(Job& job) {
  if (job.state == State::Copying) {
    job.state = State::Failed;  // the worker closes what it made once it sees the job gone
    job.source.clear();
  }
  if (job.fd >= 0) ::close(job.fd);
  if (job.sourceFd >= 0) ::close(job.sourceFd);
  job.fd = -1;
  job.sourceFd = -1;
}

bool CopyAhead::TakeSource(std::uint64_t tag, OpenSource& source) {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_) {
    if (job->tag != tag || job->state != State::Made || job->sourceFd < 0) continue;
    // Taking the descriptor out of the job keeps Close from closing it a second time; the copy
    // itself can still be claimed.
    source.fd = std::exchange(job->sourceFd, -1);
    source.host = job->source;
    source.seen = job->seen;
    source.drive = job->drive;
    return true;
  }
  return false;
}

// The bound is exclusive: DropBefore(5) drops tag 4 and keeps tag 5.
void CopyAhead::DropBefore(std::uint64_t tag) {
  std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [&](const std::shared_ptr<Job>& job) {
    if (job->tag >= tag) return false;
    Close(*job);
    return true;
  });
}

bool CopyAhead::Has(const std::string& sourceHost) const {
  std::lock_guard lock(mutex_);
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const std::shared_ptr<Job>& job) {
    return job->state != State::Failed && job->source == sourceHost;
  });
}

// A copy still queued is not waited for: it is dropped with the rest, and the caller gets -1 and
// copies the file itself.
int CopyAhead::Claim(const std::string& sourceHost, const struct stat& st, const std::string& destDirHost) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Job> mine;
  for (const auto& job : jobs_) {
    if (job->source == sourceHost && job->destDir == destDirHost && job->state != State::Queued) {
      mine = job;
      break;
    }
  }
  if (mine) changed_.wait(lock, [&] { return mine->state != State::Copying; });
  int fd = -1;
  // Must precede the erase below, which closes whatever descriptor is still in the job.
  if (mine && mine->state == State::Made && SameFile(mine->seen, st)) fd = std::exchange(mine->fd, -1);
  std::erase_if(jobs_, [&](const std::shared_ptr<Job>& job) {
    if (job->source != sourceHost) return false;
    Close(*job);
    return true;
  });
  return fd;
}

void CopyAhead::Discard() {
  std::unique_lock lock(mutex_);
  for (const auto& job : jobs_) Close(*job);
  jobs_.clear();
  stopping_ = true;
  // The worker needs the mutex to finish its copy and see stopping_, so joining with it held would
  // deadlock.
  lock.unlock();
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  lock.lock();
  stopping_ = false;
}

void CopyAhead::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return std::none_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& job) {
      return job->state == State::Queued || job->state == State::Copying;
    });
  });
}

std::size_t CopyAhead::Pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void CopyAhead::Copy(const std::string& source, const std::string& destDir, std::uint64_t largest, int& fd,
                     int& sourceFd, struct stat& seen) {
  fd = -1;
  sourceFd = -1;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return;
  unsigned char head[kCompressedSignatureSize];
  struct stat after {};
  int out = -1;
  bool made = false;
  // A file larger than the window (its line may say otherwise) is not copied ahead: a prompt waits for the copy
  // in the making to end.
  if (::fstat(in, &seen) == 0 && S_ISREG(seen.st_mode) && static_cast<std::uint64_t>(seen.st_size) <= largest) {
    const ssize_t got = ::pread(in, head, sizeof head, 0);
    // A compressed file is expanded the ordinary way, into the destination's own temporary copy.
    if (got >= 0 && !StartsCompressed(head, static_cast<std::size_t>(got))) {
      out = ::open(destDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
  }
  if (out >= 0 && CopyAll(in, out)) {
    // The times are set after the data because writing would change them again. The source's
    // status is read last, so a change made during the copy rejects it.
    const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
    made = ::futimens(out, times) == 0 && ::fstat(in, &after) == 0 && SameFile(seen, after);
  }
  if (made) {
    fd = out;
    sourceFd = in;  // kept for the caller's own reads of the source
  } else {
    ::close(in);
    if (out >= 0) ::close(out);
  }
}

void CopyAhead::Work() {
  // Stop signals are the main thread's: its calls are the ones they are meant to interrupt.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(mutex_);
  const std::uint64_t largest = limits_.bytes;
  for (;;) {
    std::shared_ptr<Job> job;
    idle_ = true;
    changed_.notify_all();  // for Wait
    changed_.wait(lock, [&] {
      if (stopping_) return true;
      for (const auto& j : jobs_) {
        if (j->state == State::Queued) {
          job = j;
          return true;
        }
      }
      return false;
    });
    idle_ = false;
    if (stopping_) return;
    job->state = State::Copying;
    // Close may clear job->source while the lock is released, so the copy works from its own
    // strings.
    const std::string source = job->source;
    const std::string destDir = job->destDir;
    lock.unlock();
    int fd = -1;
    int sourceFd = -1;
    struct stat seen {};
    Copy(source, destDir, largest, fd, sourceFd, seen);
    lock.lock();
    // The shared pointer keeps the job alive after it has left the list, so its state can still be
    // read here.
    if (job->state != State::Copying) {
      if (fd >= 0) ::close(fd);  // dropped meanwhile
      if (sourceFd >= 0) ::close(sourceFd);
    } else {
      job->fd = fd;
      job->sourceFd = sourceFd;
      job->seen = seen;
      job->state = fd >= 0 ? State::Made : State::Failed;
    }
    changed_.notify_all();
  }
}

// An existing hostPath is never replaced: linkat fails with EEXIST, which returns at once with
// errno intact.
bool CopyAhead::Name(int fd, const std::string& hostPath) {
  if (::linkat(fd, "", AT_FDCWD, hostPath.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOENT && errno != EPERM) return false;
  // Without the right to link by descriptor, through its name in /proc (allowed for an unnamed file).
  char procPath[64];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the file behind it.
  return ::linkat(AT_FDCWD, procPath, AT_FDCWD, hostPath.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace platform::version
