// Program groups and icons: start-menu folders and shell links under the new shell, Program Manager groups and
// items over DDE otherwise. Every group and icon is logged (ShellFolder, ShellLink, ProgManGroup, ProgManItem)
// unless the caller passes a log flag of false; CurrentGroupName follows the last group made, and new icons go
// into it. The removal utility's icon, which the log places, is common::CreateProgManItem.
#pragma once

#include <string>
#include <string_view>

#include "common/ProgramGroups.h"

namespace common {
struct Setup;
}
namespace platform::toolkit {
class Form;
}

namespace integration {

// What ProgManExecute is asked to do.
inline constexpr int kProgManItem = 1;
inline constexpr int kProgManGroup = 2;

// The application's program group (or another one): a start-menu folder under the new shell, else a Program
// Manager group through the DDE label of `form` (its control lblDDE).
void CreateProgramGroup(common::Setup& setup, platform::toolkit::Form& form, std::string_view strGroupName,
                        std::string_view strGroupFileName);

// An icon in the current group. Under Program Manager the program is named by its short path, followed by one
// blank and the arguments; a program whose short path cannot be found raises run-time error 53 to the caller.
void CreateProgramIcon(common::Setup& setup, platform::toolkit::Form& form, std::string_view strProgramPath,
                       std::string_view strArguments, std::string_view strTitle, bool fLog = true);

// A folder below the user's Programs folder; makes it CurrentGroupName. An empty name makes and logs nothing. On
// failure the user retries (465) or quits.
void CreateShellFolder(common::Setup& setup, std::string_view strFolderName, bool fLog = true);

// A shell link in CurrentGroupName. On failure (466) the user aborts, retries, or ignores the icon.
void CreateShellLink(common::Setup& setup, std::string_view strProgramPath, std::string_view strArguments,
                     std::string_view strTitle, bool fLog = true);

void CreateProgManGroup(common::Setup& setup, platform::toolkit::Form& form, std::string_view strGroupName,
                        std::string_view strGroupFileName, bool fLog = true);

// One conversation with Program Manager: an item (kProgManItem, strCmdLine is its command line) or a group
// (kProgManGroup, strCmdLine is the group file name, which the commands do not carry). Program Manager's answers
// are not looked at: the action is committed whatever it did, and nothing is reported to the user.
void ProgManExecute(common::Setup& setup, platform::toolkit::Form& form, std::string_view strGroup,
                    std::string_view strCmdLine, std::string_view strTitle, int intKind, bool fLog);

// The commands ProgManExecute sends, exactly as they are sent.
std::string ProgManReplaceItemCommand(std::string_view strTitle);
std::string ProgManAddItemCommand(std::string_view strCmdLine, std::string_view strTitle);
std::string ProgManCreateGroupCommand(std::string_view strGroup);
std::string ProgManShowGroupCommand(std::string_view strGroup);

// Every double quote becomes an apostrophe.
void ReplaceQuotes(std::string& strText);

// Brings the Program Manager window to the front, when there is one; any error is cleared.
void ActivateProgramManager(common::Setup& setup);

}  // namespace integration
