// Host processes, started without a shell: an argument vector goes straight to posix_spawn.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::kernel {

// Splits a Windows command line into arguments by the rules of the Microsoft C run time (2008 and later,
// as CommandLineToArgvW): blanks and tabs separate; double quotes group; 2n backslashes before a quote give
// n backslashes and the quote toggles grouping; 2n+1 backslashes before a quote give n backslashes and a
// literal quote; other backslashes are literal; "" inside quotes gives a literal quote and stays in quotes.
// The first argument (the program) is taken up to the next blank or tab unless quoted, with no backslash rules.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// What a file is, by its first bytes.
enum class ImageKind { Elf, Script, PortableExecutable, Other };
// ELF magic; "#!"; "MZ" with "PE\0\0" at the offset the DOS header names. Missing, short or damaged
// files are Other.
ImageKind ClassifyImage(const std::filesystem::path& file);

struct HostCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
  std::optional<std::filesystem::path> workDir;
  std::vector<std::pair<std::string, std::string>> setEnv;  // added to (or replacing in) our environment
  std::vector<int> inheritDescriptors = {};                 // ours that the child gets under the same numbers
};

// A started child. Standard input is /dev/null; output and error are inherited, and the descriptors named in
// inheritDescriptors (even when close-on-exec); no other descriptor opened close-on-exec.
// A child neither waited for nor detached is reaped when the object is destroyed: without blocking when it
// has already ended, otherwise it is handed to a reaper thread, so it never stays a zombie.
class HostProcess {
 public:
  // Throws RuntimeError 53 when the program does not exist, 5 when it cannot be started (not executable,
  // not a valid image, working directory missing).
  static HostProcess Start(const HostCommand& command);

  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&& other) noexcept;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess();

  // Blocks until the child ends; its exit code, or 128 + the signal that ended it. Later calls return the same.
  // -1 when the child was detached or reaped by someone else.
  int Wait();
  // True while the child has not ended (reaps it when it has).
  bool Running();
  pid_t Pid() const noexcept { return pid_; }
  // Lets the child run on its own; a thread reaps it when it ends. Afterwards Wait gives -1 and Running false
  // (the child is no longer ours to ask); Pid stays.
  void Detach();

  // Waits until an arbitrary process (not necessarily our child) has ended; returns at once when none has
  // that id.
  static void WaitForPid(pid_t pid);

 private:
  explicit HostProcess(pid_t pid) : pid_(pid) {}
  void Release() noexcept;

  pid_t pid_ = -1;
  bool detached_ = false;
  std::optional<int> exitCode_;
};

}  // namespace platform::kernel
