// Start-up: where the installer runs (Windows and system directories, kind of Windows and shell), the three paths
// the first stage hands it on the command line, the directory for the temporary copy file, and the drive test that
// asks the user to make a drive ready.
#pragma once

#include <string>
#include <string_view>

namespace common {
struct Setup;
}

namespace driver {

// The Windows directory / the system directory with a trailing backslash; empty when the system call fails.
std::string GetWindowsDir(common::Setup& setup);
std::string GetWindowsSysDir(common::Setup& setup);

// The text up to, not including, its first NUL character; the whole text when it holds none.
std::string StripNull(std::string_view strText);

// True when a file can be created in the directory (the probe file is deleted again). Never raises.
bool fDirWritable(common::Setup& setup, std::string directory);

// Splits the command line into its three paths and checks that the log file and the removal utility exist.
// Any fault is reported (451, 452, 453) and ends the installation with code 5.
void ParseCommandLine(common::Setup& setup, std::string_view strCommandLine, std::string& strMediaDir,
                      std::string& strLogFile, std::string& strRemovalExe);

// Takes the next argument off the front of strText (which keeps the rest, blanks trimmed). fError is set when
// the argument is empty, is an option ("-x", "/x") or lacks its closing quote.
std::string GetCommandToken(std::string& strText, bool& fError);

// Empties the disk-space table and chooses the temporary copy directory from TMP or TEMP (upper case, with a
// trailing backslash); leaves strTempCopyDir empty when neither names a readable drive.
void InitTempCopyDir(common::Setup& setup);

// True when the drive of the path (or the share of a network path) can be read. Asks Retry/Cancel with the given
// title until it can or the user cancels; never ends the installation itself.
bool fCheckDrive(common::Setup& setup, std::string_view strPath, std::string_view strTitle);

// The "\\server\share" part of a network path; empty when the path has no share.
std::string GetUNCRoot(std::string_view strPath);

// Platform tests: Windows NT, Windows 95, and whether the new shell (Start Menu, shell links) is present.
bool fIsWindowsNT(common::Setup& setup);
bool fIsWindows95(common::Setup& setup);
bool fNewShell(common::Setup& setup);

}  // namespace driver
