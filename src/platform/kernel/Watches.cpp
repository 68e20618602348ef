#include "platform/kernel/Watches.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  if (wd < 0) return wd;
  Held& held = holders_[wd];
  if (held.holds.empty()) held.path = dir.native();
  held.holds.push_back(mask & ~kCallFlags);
  held.reported |= mask & ~kCallFlags;
  return wd;
}

void Watches::Remove(int wd, std::uint32_t mask) {
  auto it = holders_.find(wd);
  if (it == holders_.end()) return;
  std::vector<std::uint32_t>& holds = it->second.holds;
  if (auto hold = std::find(holds.begin(), holds.end(), mask & ~kCallFlags); hold != holds.end()) holds.erase(hold);
  if (holds.empty()) {
    holders_.erase(it);
    ::inotify_rm_watch(fd_, wd);
    return;
  }
  std::uint32_t wanted = 0;
  for (std::uint32_t h : holds) wanted |= h;
  if ((it->second.reported & ~wanted) != 0) Narrow(wd, it->second, wanted);
}

// The watch made again with only what is wanted. The descriptor pins the directory its path names now; a first
// call that adds nothing new tells whether that directory is the watched one, and the second, through the same
// descriptor, cannot meet another.
void Watches::Narrow(int wd, Held& held, std::uint32_t wanted) {
  const int dir = ::open(held.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const std::string pinned = "/proc/self/fd/" + std::to_string(dir);
  const int found = ::inotify_add_watch(fd_, pinned.c_str(), held.reported | IN_MASK_ADD | IN_ONLYDIR);
  if (found == wd) {
    if (::inotify_add_watch(fd_, pinned.c_str(), wanted | IN_ONLYDIR) == wd) held.reported = wanted;
  } else if (found >= 0) {
    if (auto other = holders_.find(found); other != holders_.end()) {
      other->second.reported |= held.reported;  // widened by the look; it only costs reports
    } else {
      ::inotify_rm_watch(fd_, found);
    }
  }
  ::close(dir);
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
