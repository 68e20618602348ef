// The end of a first installation: the temporary log is copied into the application directory under a name no
// earlier installation has taken, logging goes on in the copy, and the removal utility is made known to the system
// on that log (an uninstall entry under the new shell, a Program Manager icon otherwise).
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace common {
struct Setup;
}

namespace setuplog {

// Where the uninstall entries of all programs live, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The placed log is <application directory>QLREMOVE.LOG, else QLREMOVE.000 ... QLREMOVE.999.
inline constexpr const char* kPlacedLogBase = "QLREMOVE";

// Places the log and registers the removal utility on it. Once logging has moved to the copy, strLogFile names the
// copy and the temporary log is gone, so a failure from then on hands the removal utility the log that holds every
// record. Every failure ends the installation (exit code 5).
void PlaceInstallLog(common::Setup& setup);

// Registers strRemovalExe on strLogFile. False after a failure, with nothing of the entry left behind; the failing
// step has told the user what failed. Under Program Manager without a program group it ends the installation (508).
bool fRegisterRemovalUtility(common::Setup& setup, std::string_view strRemovalExe, std::string_view strLogFile);

// No sub key of the open uninstall key shows strDisplayName (ignoring case) as its DisplayName.
bool fIsDisplayNameUnique(common::Setup& setup, platform::registry::HKEY hUninstallKey,
                          std::string_view strDisplayName);

}  // namespace setuplog
