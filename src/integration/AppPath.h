// The application's entry under the shell's App Paths key, so that the shell finds its executable by name.
#pragma once

#include <string_view>

namespace common {
struct Setup;
}

namespace integration {

// Under the new shell: HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\<executable>, its default value
// the executable's full path and "Path" the extra search path (only when given), all logged. A failure is
// reported (462) and the installation goes on; nothing is done under Program Manager.
void RegisterAppPath(common::Setup& setup, std::string_view strAppExe, std::string_view strAppDir,
                     std::string_view strAppPath);

}  // namespace integration
