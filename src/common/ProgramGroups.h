// Program groups and icons: start-menu folders and shell links under the new shell, Program Manager groups and
// items over DDE otherwise. Declared here what other subsystems call (the log places the removal utility's icon);
// defined in integration/ProgramGroups.cpp.
#pragma once

#include <string_view>

namespace platform::toolkit {
class Form;
}

namespace common {

struct Setup;

// Adds an item to the current Program Manager group (CurrentGroupName) through the DDE label of form, logged as
// ProgManItem unless fLog is false.
//
// TEMPORARY: Program Manager DDE is not built yet. Until it is, this raises a run-time error (282, no application
// answered the DDE request) without logging anything, so callers take their failure path.
void CreateProgManItem(Setup& setup, platform::toolkit::Form& form, std::string_view strCmdLine,
                       std::string_view strTitle, bool fLog = true);

}  // namespace common
