// melodora-setup, the first stage: makes a Wine prefix ready for the installer and runs it.
//
//   melodora-setup [--prefix DIR] [--arch win32|win64] [--responses FILE | --unattended [--dir DIR]]
//                  [--transcript FILE] MEDIA_DIR
//   melodora-setup --print-responses [--dir DIR]
//
// It opens the prefix (WINEPREFIX, default ~/.wine), or creates a minimal one; gives the media directory a drive
// letter when no drive holds it; copies SETUP.LST into the Windows directory; makes an empty temporary
// installation log with a name of its own in the TEMP directory the prefix's programs see; places the removal
// utility as C:\windows\QLREMOVE.EXE; saves the registry; and starts melodora-install with those three Windows
// paths, waiting for it — and, when the installation did not complete, also for the removal utility the installer
// started to take its changes back, so that the prefix is settled when this program returns. Then it gives back
// what was the installer's for its run only (Leftovers.h): the media's drive letter and SETUP.LST.
//
// A bad response file, or windows wanted where there is no display, is found before the prefix is touched.
//
// The whole run holds the prefix's lock (platform/kernel/PrefixLock.h), handed down to the installer; the lock
// file notes the run's temporary log until the run is settled. Stop signals are handed on to the installer, which
// leaves as its Exit button does. When the installer ends in a way of none of its own (3 to 6), or its removal
// utility is cut short, this program runs the removal utility on the log itself. A run that finds the note of an
// earlier run that was killed takes that run back first, saying so.
//
// A new prefix is win64 when the only Wine on this host is a 64-bit one (Debian's wine64 alone cannot run a
// win32 prefix), and win32 otherwise (a 32-bit Wine, or no Wine at all: the installer does not need it).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/Environment.h"
#include "platform/registry/Registry.h"

namespace platform::kernel {
class Machine;
}

namespace tools::setup {

// Exit statuses besides the installer's own 3 (left by the user), 4 (abandoned after an error), 5 (failed).
inline constexpr int kInstalled = 0;
inline constexpr int kInstallerDidNotRun = 1;  // the installer could not start, or ended in an unexpected way
inline constexpr int kNotPrepared = 2;         // bad usage, or the prefix or media could not be made ready

struct SetupOptions {
  std::filesystem::path mediaDir;
  std::filesystem::path prefixDir;  // empty: WINEPREFIX, else ~/.wine
  std::optional<platform::registry::Arch> arch;
  std::string responseFile;
  std::string transcriptFile;
  bool unattended = false;      // answer with the built-in responses (Unattended.h)
  std::string destinationDir;   // --dir: the destination of an unattended installation
  bool printResponses = false;  // print the built-in responses and stop
  bool help = false;
};

class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using platform::EnvironmentLookup;

// Throws SetupError for bad usage.
SetupOptions ParseSetupArguments(const std::vector<std::string>& arguments);
std::string SetupUsage();

// The Wine loaders found on this host.
struct WineLoaders {
  bool has32 = false;
  bool has64 = false;
};
// Where Debian and upstream Wine put their loaders; Debian's wine64 alone puts none on PATH.
inline const std::vector<std::filesystem::path> kKnownWineLoaders = {
    "/usr/lib/wine/wine", "/usr/lib/wine/wine64", "/usr/lib/i386-linux-gnu/wine/i386-unix/wine",
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/wine64"};
// The 32- and 64-bit loaders among "wine" and "wine64" on PATH (and beside them) and the known places.
WineLoaders FindWineLoaders(const EnvironmentLookup& environment,
                            const std::vector<std::filesystem::path>& knownLoaders = kKnownWineLoaders);
platform::registry::Arch ChooseArchitecture(const WineLoaders& wine);

// The three Windows paths of the installer's command line.
struct PreparedInstall {
  std::string mediaDir;    // "D:\" or a directory below a drive, with a trailing backslash
  std::string logFile;     // the empty temporary log
  std::string removalExe;  // C:\windows\QLREMOVE.EXE
  char mappedDrive = 0;    // the letter given to the media by this preparation, or 0
};

// Prepares the machine (registry saved at the end). Throws SetupError naming what is wrong.
PreparedInstall PrepareInstallation(platform::kernel::Machine& machine, const std::filesystem::path& mediaDir,
                                    const std::filesystem::path& removalProgram);

using Reporter = std::function<void(const std::string& line)>;

// The whole program; `ownDirectory` is where melodora-install and qlremove are looked for first. What the user
// asked to see (--help, --print-responses) goes to `output`, or to `report` when there is none.
int SetupProgram(const std::vector<std::string>& arguments, const EnvironmentLookup& environment,
                 const std::filesystem::path& ownDirectory, const Reporter& report, const Reporter& output = {});

}  // namespace tools::setup
