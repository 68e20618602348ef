// Making the directories that receive files. Every level created is its own committed CreateDir action in the
// installation log, so that removal can take it away again; levels that already existed are not recorded. The
// current directory is the same after a call as before it.
#pragma once

#include <string_view>

namespace common {
struct Setup;
}

namespace install {

// Makes sure the whole path exists. While it cannot be made the user is asked (407): Abort or Cancel offer to
// quit (exit code 4) and try again when the user declines, Retry tries again, Ignore (offered only with
// fAllowIgnore; otherwise the box has Retry and Cancel) gives false.
bool MakePath(common::Setup& setup, std::string_view strDir, bool fAllowIgnore = true);

// Creates each missing level of the path in turn, from the first below its root (the root itself is never
// tested). False, with error 407 in the log, at the first level that cannot be created; the levels made before it
// stay, logged.
bool CreateDirectories(common::Setup& setup, std::string_view strDir);

}  // namespace install
