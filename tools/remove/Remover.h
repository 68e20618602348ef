// How far a removal has come, for the program to show: a hook called before every change is undone and once at
// the end with what was taken back, and the removal's progress on standard error for runs without windows.
#pragma once

#include <cstddef>
#include <string>

#include "platform/toolkit/headless/ProgressLine.h"
#include "remove/Removal.h"

namespace tools::remove {

// What one removal took back, and how many changes it had to keep.
struct RemovalSummary {
  int files = 0;
  int directories = 0;
  int registryEntries = 0;
  int kept = 0;
};

// "took back 7 files, 3 directories and 12 registry entries; 1 change is kept (listed above)".
std::string DescribeRemoval(const RemovalSummary& summary);

class RemovalProgress {
 public:
  virtual ~RemovalProgress() = default;
  // Before the change `number` (from 1) of `total` is undone; `what` is the path or key it concerns.
  virtual void Undoing(std::size_t /*number*/, std::size_t /*total*/, const std::string& /*what*/) {}
  // A change that could not be undone, or was kept on purpose: what and why, as the "kept:" line says it.
  virtual void Kept(const std::string& /*why*/) {}
  // After the last change, when the removal went through to its end.
  virtual void Finished(const RemovalSummary& /*summary*/) {}
};

// RunRemoval (Removal.h), telling `progress` how far it has come.
int RunRemoval(platform::kernel::Machine& machine, platform::toolkit::Toolkit* questions, const RemovalOptions& options,
               const Reporter& report, RemovalProgress& progress);

// The removal's progress on a status line: "Removing C:\Program Files\Melodora32\readme.txt  40%", and the summary as
// a closing line. The program's own lines go through Say, so that they never land in the middle of the status line.
class ConsoleRemovalProgress : public RemovalProgress {
 public:
  ConsoleRemovalProgress(platform::toolkit::headless::StatusLine& line, std::string programName)
      : line_(line), programName_(std::move(programName)) {}

  void Undoing(std::size_t number, std::size_t total, const std::string& what) override;
  void Finished(const RemovalSummary& summary) override;
  void Say(const std::string& text) { line_.Say(programName_ + ": " + text); }

 private:
  platform::toolkit::headless::StatusLine& line_;
  std::string programName_;
};

}  // namespace tools::remove
