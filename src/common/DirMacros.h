// Directory macros: the names SETUP.LST uses for directories of the target machine that its author cannot know
// ("$(AppPath)", "$(WinSysPath)", ...), and the look-ups of the Program Files, Common Files and data-access
// directories behind them. Nothing here reports an error: registry failures give empty results and the fallbacks
// of each macro apply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/WinTypes.h"

namespace common {

struct Setup;

// A directory text with an optional macro at its very start, turned into a full path. The macro is compared
// without case; a backslash right after it is skipped. A text beginning with "$(" that is no known macro is a
// relative path, as is any text without a drive letter or leading backslash: it lies below strDestinationDir.
// "$(AppPath)" stands for "?" while strDestinationDir is empty. The result is not validated.
std::string ExpandDirMacro(Setup& setup, std::string_view strDir);

// The root of the first fixed drive from A to Y, "C:\" when there is none.
std::string GetDefaultDrive(Setup& setup);

// Under the new shell, the machine's Common Files directory with a trailing backslash; otherwise, or when the
// registry does not name it, empty.
std::string GetCommonFilesDir(Setup& setup);

// The directory of the shared data-access library, ending in a backslash. When the registry does not name the
// library, the conventional directory is registered (not logged, so removal leaves it) and returned.
std::string GetDAOPath(Setup& setup);

// The directory of a file path, without a trailing backslash; the current directory for a bare name.
std::string GetParentDir(Setup& setup, std::string_view strPath);

// The Windows drive type of the root of drive intDrive (0 = A).
platform::UINT GetDriveTypeOf(Setup& setup, int intDrive);

}  // namespace common
