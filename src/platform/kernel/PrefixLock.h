// One run at a time on a prefix: an exclusive flock on a file inside the prefix directory, held by the program
// that runs an installation or a removal for the whole of it, and handed on to the programs that run as part of
// it (they inherit the open description and take it again through it, which always succeeds).
//
// The lock file stays in the prefix once made; it also keeps a short note of the run holding it (the first stage
// writes there the installation log of the run, so that a run that was killed can be found and taken back by the
// next one). A lock that is released — its last holder ended, however it ended — is free at once: no stale lock
// can stop a later run.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/base/Environment.h"

namespace platform::kernel {

// The lock file's name in the prefix directory.
inline constexpr const char* kPrefixLockFile = ".melodora-setup.lock";
// The environment variable that names the descriptor through which a program's parent hands the lock on.
inline constexpr const char* kPrefixLockVariable = "ML_PREFIX_LOCK_FD";

// Another run holds the lock.
class PrefixBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PrefixLock {
 public:
  // Takes the lock of the prefix directory, which must exist. A descriptor handed on through
  // kPrefixLockVariable is used when it is open on this prefix's lock file; otherwise the file is opened anew.
  // Never waits: throws PrefixBusy when another run holds it, std::system_error when the file cannot be opened.
  static PrefixLock Acquire(const std::filesystem::path& prefixDir, const EnvironmentLookup& environment);

  PrefixLock(PrefixLock&& other) noexcept;
  PrefixLock& operator=(PrefixLock&& other) noexcept;
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;
  // Closes the descriptor; the lock is free once no program of the run holds it any more.
  ~PrefixLock();

  // Whether it came from the parent (the parent still holds it too).
  bool HandedDown() const noexcept { return handedDown_; }
  const std::filesystem::path& File() const noexcept { return file_; }

  // For a program started as part of this run: the descriptor it must inherit, and the variable naming it.
  int Descriptor() const noexcept { return fd_; }
  std::pair<std::string, std::string> Variable() const;

  // The note kept in the lock file (empty when none). Write replaces it; errors are thrown as std::system_error.
  std::string Note() const;
  void WriteNote(const std::string& note) const;

 private:
  PrefixLock(int fd, std::filesystem::path file, bool handedDown)
      : fd_(fd), file_(std::move(file)), handedDown_(handedDown) {}

  int fd_ = -1;
  std::filesystem::path file_;
  bool handedDown_ = false;
};

}  // namespace platform::kernel
