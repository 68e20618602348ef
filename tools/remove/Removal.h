// qlremove, the application-removal utility: undoes what an installation log records, the last change first.
//
//   qlremove -n "LOG" [-e CODE] [-f] [-w PID]
//     -n LOG   the installation log, a Windows path of the prefix (WINEPREFIX, default ~/.wine)
//     -e CODE  the installation failed or was abandoned (1 failed, 2 abandoned after an error, 3 left by the user):
//              remove without asking anything
//     -f       go on past a damaged log: undo what is readable above the first unreadable record
//     -w PID   wait until that process (the installer) has ended before reading anything
//
// What is undone: installed files (a shared file only when no other application counts it any more; system files
// are kept; a file that changed since it was installed is kept), directories the installation made (when empty),
// registry keys it made (when empty) and values it wrote (removed, or given back their old contents; a value changed
// since it was written is kept), the uninstall entry once nothing but the installation's values was in it, and
// self-registrations of libraries and programs, through Wine, before their files go (a file whose registration
// could not be taken back is kept, so that it can still unregister itself). Remote server registrations are listed
// as left in place.
// Changes whose state the log leaves open (the installer was stopped in the middle of one) are taken back to the
// state recorded before them. Aborted actions are left alone. A log holding an action this utility does not know is
// refused whole, before anything is changed, naming the action.
//
// Nothing is deleted that the log's facts do not show to be the installation's: a change recorded without them is
// kept and listed. Every path comes from the log and goes through the machine's Windows-path resolution, so nothing
// outside the prefix's drives can be touched, and nothing behind a link out of drive C (Z:, the user folders that
// Wine links to the host's) is deleted. The log is deleted last: a removal that was interrupted is finished by
// running it again, and what the first run took back counts as done.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Environment.h"

namespace platform::kernel {
class Machine;
}
namespace platform::toolkit {
class Toolkit;
}

namespace tools::remove {

class RemovalProgress;

// Exit statuses.
inline constexpr int kRemoved = 0;     // everything the log records was undone
inline constexpr int kIncomplete = 1;  // the removal ran; some changes could not be undone (they are listed)
inline constexpr int kUsage = 2;       // bad command line
inline constexpr int kRefused = 3;     // nothing was changed: the log cannot be used, or questions cannot be asked
inline constexpr int kDeclined = 4;    // nothing was changed: the user said no

// A note in a log naming a key that the installation made without logging it (the first stage writes it, see
// tools/setup/Leftovers.h): the key goes with the removal once it is empty. Followed by the full key name.
inline constexpr const char* kKeyMadeNote = "melodora-setup: key made by the installation, ";

// The title of its windows and message boxes.
inline constexpr const char* kRemovalTitle = "Application Removal";

struct RemovalOptions {
  std::string logPath;           // -n
  std::optional<int> errorCode;  // -e
  bool force = false;            // -f
  std::optional<long> waitPid;   // -w
  bool help = false;             // --help
  // How long a program run under Wine to take back a registration may take; one that is still running then (a
  // library whose DllUnregisterServer never returns) is stopped and its registration kept.
  std::chrono::milliseconds wineBound = std::chrono::seconds(120);
  // Called once the removal has been confirmed, before anything is changed; false: change nothing. The program
  // waits here for Wine to leave the prefix.
  std::function<bool()> beforeChanging;
};

class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The arguments after the program name. Throws UsageError.
RemovalOptions ParseRemovalArguments(const std::vector<std::string>& arguments);
std::string RemovalUsage();

using Reporter = std::function<void(const std::string& line)>;

// Undoes the log on this machine (Remover.cpp). `questions` asks the user (confirmation before starting, and before a
// shared file that nothing else uses goes); null when the run may not ask (with -e nothing is asked anyway). Saves the
// registry when it changed something. Does not wait for -w: the caller does that before opening the machine.
int RunRemoval(platform::kernel::Machine& machine, platform::toolkit::Toolkit* questions, const RemovalOptions& options,
               const Reporter& report);

using platform::EnvironmentLookup;

// The whole program: arguments, waiting for -w, the prefix from WINEPREFIX, the way to ask (a response file from
// ML_RESPONSE_FILE, else real windows when there is a display), the removal. Lines for the user go to `report`.
//
// Started while Wine runs on the prefix (as Wine's uninstaller starts it), it asks first and then waits until
// Wine has left the prefix, since Wine's server would write its own copy of the registry over the removal's.
//
// `ownProgram` is the host file this process runs from: when it is the removal utility placed in the prefix's
// Windows directory, and the removal is done and no uninstall entry names it any more, it removes itself last.
// `progress`, when given, is told how far the removal has come (the program shows it on standard error).
int RemovalProgram(const std::vector<std::string>& arguments, const EnvironmentLookup& environment,
                   const Reporter& report, const std::string& ownProgram = {}, RemovalProgress* progress = nullptr);

}  // namespace tools::remove
