// The one inotify instance that a machine's caches share, made on first use, and the count by which the caches
// tell a lookup whether what it was answered from still holds. Private to the machine.
//
// Each cache holds the watches it asked for (a directory asked for twice is one watch, given up when its last
// holder lets go) and hears every report, passing over those of watches it does not hold and of kinds it did not
// ask for. A watch reports the kinds its holders ask for together; when a hold that asked for more lets go, the
// watch is narrowed to what the others still ask for, so that the program's own writes (its log, its copies) stop
// waking every lookup once nothing kept needs to hear of them. The narrower watch is made again through a
// descriptor of the directory, and only when that descriptor leads to the watched directory itself (a path
// renamed meanwhile may name another one): otherwise the watch stays as wide as it was, which costs reports but
// never hides one. Reports are read only when the report bell rang (see ReportBell.h for when a report is seen); while
// a Batch is held they are read once, at its start, however many caches ask: a lookup reads them once. Once the host
// refused an instance (out of instances), or the machine was told not to watch, watching stays unavailable and the
// caches look at the file system.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel/ReportBell.h"

namespace platform::kernel {

// What lets a lookup be answered again from what it gave: the caches count every change to what they keep (a
// report taken in, an entry let go), and mark a lookup that asked them for anything no watch vouches for.
struct Vouchers {
  std::uint64_t changes = 0;
  bool unwatched = false;
};

class Watches {
 public:
  using Listener = std::function<void(const struct inotify_event&)>;

  Watches() = default;
  Watches(const Watches&) = delete;
  Watches& operator=(const Watches&) = delete;
  ~Watches();

  // From now on nothing is watched (the instance, if made already, stays until the watches are given back).
  void Refuse() { unavailable_ = true; }

  bool Ready() {
    if (fd_ < 0 && !unavailable_) Open();
    return fd_ >= 0;
  }
  // A hold on a watch on dir reporting at least mask; -1 when there is none to be had.
  int Add(const std::filesystem::path& dir, std::uint32_t mask);
  // Lets go of a hold on wd made with mask.
  void Remove(int wd, std::uint32_t mask);
  // Every report from now on goes to listener, which must outlive the watches.
  void Listen(Listener listener) { listeners_.push_back(std::move(listener)); }

  // Hands every report made since the last call to the listeners.
  void Drain() {
    if (batches_ > 0 && drainedInBatch_) return;
    drainedInBatch_ = batches_ > 0;
    if (fd_ < 0 || !bell_.Rang()) return;
    ReadReports();
  }

  // Reads the reports once for as long as it is held.
  class Batch {
   public:
    explicit Batch(Watches& w) : w_(w) {
      if (w_.batches_++ == 0) w_.drainedInBatch_ = false;
      w_.Drain();
    }
    ~Batch() { --w_.batches_; }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Watches& w_;
  };

 private:
  struct Held {
    std::string path;                  // as first asked for
    std::vector<std::uint32_t> holds;  // the kinds each hold asked for
    std::uint32_t reported = 0;        // what the watch was last made with
  };
  static constexpr std::uint32_t kCallFlags = IN_DONT_FOLLOW | IN_ONLYDIR | IN_MASK_ADD;

  void Open();
  void ReadReports();
  void Narrow(int wd, Held& held, std::uint32_t wanted);

  int fd_ = -1;
  bool unavailable_ = false;
  ReportBell bell_;
  int batches_ = 0;
  bool drainedInBatch_ = false;
  std::unordered_map<int, Held> holders_;
  std::vector<Listener> listeners_;
};

}  // namespace platform::kernel
