// Start-up: where the installer runs (the Windows and system directories), the three paths the first stage hands
// it on the command line, and the directory for the temporary copy file.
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

}  // namespace driver
