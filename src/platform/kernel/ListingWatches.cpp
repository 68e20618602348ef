#include "platform/kernel/ListingWatches.h"

namespace platform::kernel {
namespace fs = std::filesystem;

ListingWatches::ListingWatches(Watches& watches) : watches_(watches) {
  watches_.Listen([this](const struct inotify_event& event) { Heard(event); });
}

std::optional<std::uint64_t> ListingWatches::Stamp(const fs::path& dir) {
  if (!watches_.Ready()) return std::nullopt;
  watches_.Drain();
  auto it = byPath_.find(dir.native());
  if (it != byPath_.end()) return it->second.stamp;
  if (byPath_.size() >= kMaxWatches) {
    for (const auto& [path, w] : byPath_) watches_.Remove(w.wd, kEverything);
    byPath_.clear();
  }
  const int wd = watches_.Add(dir, kEverything);
  if (wd < 0) return std::nullopt;
  // A watch on a directory already watched under another path gives the same number: one entry per watch.
  for (auto other = byPath_.begin(); other != byPath_.end(); ++other) {
    if (other->second.wd == wd) {
      byPath_.erase(other);
      watches_.Remove(wd, kEverything);  // its hold
      break;
    }
  }
  return byPath_.emplace(dir.native(), Watched{wd, ++counter_}).first->second.stamp;
}

void ListingWatches::Heard(const struct inotify_event& event) {
  if (!(event.mask & (kEverything | IN_IGNORED | IN_Q_OVERFLOW | IN_UNMOUNT))) return;  // another's kind
  for (auto it = byPath_.begin(); it != byPath_.end();) {
    if (event.mask & IN_Q_OVERFLOW) {
      it->second.stamp = ++counter_;
      ++it;
    } else if (it->second.wd != event.wd) {
      ++it;
    } else if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      watches_.Remove(it->second.wd, kEverything);
      it = byPath_.erase(it);  // a new watch, with a new stamp, when asked again
    } else {
      it->second.stamp = ++counter_;
      ++it;
    }
  }
}

}  // namespace platform::kernel
