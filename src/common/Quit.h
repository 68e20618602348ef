// Ending the installer. QuitSetup is the only way out: it cleans up, tells the user the outcome, starts the
// removal utility after a failure, and ends the run by throwing SetupExit, which unwinds to main() with the exit
// code. SetupExit is no run-time error, so no handler of the program catches it on the way.
//
// Every subsystem may quit, so the declarations live here; the definitions are in driver/Quit.cpp, since quitting
// reaches into the log, the removal utility and every window.
#pragma once

#include <cstdint>

namespace platform::toolkit {
class Form;
}

namespace common {

struct Setup;

// Exit codes.
inline constexpr std::int16_t kExitUserLeft = 3;
inline constexpr std::int16_t kExitUserAborted = 4;
inline constexpr std::int16_t kExitFatal = 5;
inline constexpr std::int16_t kExitComplete = 6;

class SetupExit {
 public:
  explicit SetupExit(int code) : code_(code) {}
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// Returns only when the user declines to quit (codes 3 and 4); otherwise throws SetupExit.
void QuitSetup(Setup& setup, platform::toolkit::Form& form, std::int16_t intExitCode);

// A dialog's query-unload: an unload made by the program's own code proceeds; any other (close box, system menu,
// shutdown) is the dialog's Exit button — QuitSetup with code 3 — and the unload is cancelled.
void QuitUnlessUnloadedByCode(Setup& setup, platform::toolkit::Form& form, int& cancel, int unloadMode);

}  // namespace common
