// Watches on a few directories whose listings someone keeps (a caller that read a directory and wants to know
// whether its listing is still current). Private to the machine.
//
// How a stamp stays true: a directory is watched from the first call on, for every kind of report about its names
// and attributes; any report about it moves its stamp on, lost reports move every stamp on, and a directory that
// went away (or whose watch ended) is watched afresh, with a new stamp, when asked again. At most kMaxWatches
// directories are watched at once; asking for one more gives up all of them, and each is stamped afresh (a new
// number) when asked again.
// Without inotify there is no stamp to give.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/kernel/Watches.h"

namespace platform::kernel {

class ListingWatches {
 public:
  explicit ListingWatches(Watches& watches);

  std::optional<std::uint64_t> Stamp(const std::filesystem::path& dir);

 private:
  static constexpr std::size_t kMaxWatches = 16;
  static constexpr std::uint32_t kEverything =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  struct Watched {
    int wd;
    std::uint64_t stamp;
  };

  void Heard(const struct inotify_event& event);

  Watches& watches_;
  std::uint64_t counter_ = 0;
  std::unordered_map<std::string, Watched> byPath_;
};

}  // namespace platform::kernel
