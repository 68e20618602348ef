// melodora-setup, the first stage: makes a Wine prefix ready for the installer and runs it.
//
//   melodora-setup [--prefix DIR] [--arch win32|win64] [--responses FILE] [--transcript FILE] MEDIA_DIR
//
// It opens the prefix (WINEPREFIX, default ~/.wine), or creates a minimal one; gives the media directory a drive
// letter when no drive holds it; copies SETUP.LST into the Windows directory; makes an empty temporary
// installation log with a name of its own in the TEMP directory the prefix's programs see; places the removal
// utility as C:\windows\QLREMOVE.EXE; saves the registry; and starts melodora-install with those three Windows
// paths, waiting for it — and, when the installation did not complete, also for the removal utility the installer
// started to take its changes back, so that the prefix is settled when this program returns.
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
// Looks for "wine" on PATH and for its 32- and 64-bit loaders (beside it, and where Debian puts them).
WineLoaders FindWineLoaders(const EnvironmentLookup& environment);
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

// The whole program; `ownDirectory` is where melodora-install and qlremove are looked for first.
int SetupProgram(const std::vector<std::string>& arguments, const EnvironmentLookup& environment,
                 const std::filesystem::path& ownDirectory, const Reporter& report);

}  // namespace tools::setup
