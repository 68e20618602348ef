#include "platform/kernel/Watches.h"

#include <unistd.h>

#include <climits>

namespace platform::kernel {

Watches::~Watches() {
  bell_.Disarm();
  if (fd_ >= 0) ::close(fd_);
}

void Watches::Open() {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  unavailable_ = fd_ < 0;
  if (fd_ >= 0) bell_.Arm(fd_);
}

int Watches::Add(const std::filesystem::path& dir, std::uint32_t mask) {
  if (!Ready()) return -1;
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), mask | IN_MASK_ADD | IN_ONLYDIR);
  if (wd >= 0) ++holders_[wd];
  return wd;
}

void Watches::Remove(int wd) {
  auto it = holders_.find(wd);
  if (it == holders_.end()) return;
  if (--it->second == 0) {
    holders_.erase(it);
    ::inotify_rm_watch(fd_, wd);
  }
}

void Watches::ReadReports() {
  alignas(struct inotify_event) char buffer[8192];
  while (fd_ >= 0) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_IGNORED) holders_.erase(event->wd);  // the directory went, and its watch with it
      for (const Listener& l : listeners_) l(*event);
    }
    // A read takes every report that fits: room for one more left over means none was waiting.
    if (static_cast<std::size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer) break;
  }
  bell_.Rearm();
}

}  // namespace platform::kernel
