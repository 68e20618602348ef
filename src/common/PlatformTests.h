// The platform tests every subsystem asks: which Windows the machine reports, whether the new shell (Start Menu,
// shell links) is present, and whether a drive can be read, asking the user to make it ready.
#pragma once

#include <string>
#include <string_view>

namespace common {

struct Setup;

// The text up to, not including, its first NUL character; the whole text when it holds none.
std::string StripNull(std::string_view strText);

// True when the drive of the path (or the share of a network path) can be read. Asks Retry/Cancel with the given
// title until it can or the user cancels; never ends the installation itself.
bool fCheckDrive(Setup& setup, std::string_view strPath, std::string_view strTitle);

// The "\\server\share" part of a network path; empty when the path has no share.
std::string GetUNCRoot(std::string_view strPath);

// Platform tests: Windows NT, Windows 95, and whether the new shell (Start Menu, shell links) is present.
bool fIsWindowsNT(Setup& setup);
bool fIsWindows95(Setup& setup);
bool fNewShell(Setup& setup);

}  // namespace common
