// Copies of files made ahead of their turn, by a worker thread, while the caller still decides about the files
// before them.
//
// A copy is an unnamed file (O_TMPFILE) in the destination directory: it cannot meet a name of the user's, and a
// copy that is never given a name vanishes with its descriptor, whatever way the process ends. Only plain files
// are copied (a compressed one is left to the ordinary way), and a copy is handed out only for the very file it
// was made of: the status of the descriptor the caller holds must show the device, inode, size and modification
// time the worker saw before and after its copy. Anything that does not fit leaves the caller to copy as it
// would without this. The window is bounded in files and bytes.
//
// The worker knows nothing but host paths and plain system calls: the paths are resolved by the caller, and no
// cache of the machine is touched from the worker. Every member is called from the caller's thread.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::version {

class CopyAhead {
 public:
  struct Limits {
    std::size_t files = 8;
    std::uint64_t bytes = 8u << 20;
  };

  CopyAhead() : CopyAhead(Limits{}) {}
  explicit CopyAhead(Limits limits);
  ~CopyAhead();
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;

  // Queues a copy of sourceHost into destDirHost, tagged with the caller's position; false when the window is
  // full (size counts towards its bytes: the size the caller expects). No file larger than the window is copied,
  // so that Discard never waits long for the copy in the making.
  // drive is the caller's name for the source's drive, handed back by TakeSource.
  bool Offer(std::uint64_t tag, std::string sourceHost, std::string destDirHost, std::uint64_t size, char drive = 0);
  // Copies queued or made for positions before tag are dropped.
  void DropBefore(std::uint64_t tag);
  // A copy of sourceHost is queued, in the making or made.
  bool Has(const std::string& sourceHost) const;
  // The copy of the file open as source (its fstat: st) made for destDirHost: waits for one in the making and
  // hands over its descriptor (the caller closes it), or -1. Any other copy of sourceHost goes either way.
  int Claim(const std::string& sourceHost, const struct stat& st, const std::string& destDirHost);
  // The source the copy for tag was made from, still open: its descriptor (the caller closes it), its host path
  // and the status the worker saw; false when there is none.
  struct OpenSource {
    int fd = -1;
    std::string host;
    struct stat seen {};
    char drive = 0;
  };
  bool TakeSource(std::uint64_t tag, OpenSource& source);
  // Drops every copy and stops the worker (a later Offer starts it again).
  void Discard();
  // Copies queued, in the making or made.
  std::size_t Pending() const;
  // Waits until no copy is queued or in the making.
  void Wait();

  // Gives an unnamed copy the name hostPath, which must not exist; false (errno set) when it cannot.
  static bool Name(int fd, const std::string& hostPath);

 private:
  enum class State { Queued, Copying, Made, Failed };
  struct Job {
    std::uint64_t tag = 0;
    std::string source;
    std::string destDir;
    std::uint64_t size = 0;
    char drive = 0;
    State state = State::Queued;
    int fd = -1;
    int sourceFd = -1;
    struct stat seen {};
  };
  void Work();
  static void Copy(const std::string& source, const std::string& destDir, std::uint64_t largest, int& fd, int& sourceFd,
                   struct stat& seen);
  static void Close(Job& job);
  std::uint64_t BytesLocked() const;

  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  bool idle_ = false;  // the worker waits for work
  std::thread worker_;
};

}  // namespace platform::version
