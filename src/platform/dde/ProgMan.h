// Program Manager's DDE service (service and topic PROGMAN), as Wine's shell gives it: program groups are folders
// below the user's Programs folder and items are shortcuts in them, with their desktop menu entries.
//
// An execute text holds one or more commands "[Name(arg,arg,...)]"; an argument may be enclosed in double
// quotes (then it may hold commas and brackets). The commands run in order and the first that cannot be carried
// out fails the text with DMLERR_NOTPROCESSED:
//
//   CreateGroup(name[,file])   makes the folder (an existing one too) and makes the group current; a name that
//                              cannot be a folder name is still answered, makes nothing, and items added to it fail
//   ShowGroup(name,cmd)        answered
//   AddItem(cmd[,title[,icon[,index[,x,y[,dir]]]]])  makes <title>.lnk in the current group, replacing one there;
//                              cmd is a program found on the search path, or a program and its arguments
//   ReplaceItem(title), and every other command: not carried out
//   ExitProgman(...)           answered
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/ShellFolders.h"
#include "platform/toolkit/Dde.h"

namespace platform::kernel {
class Machine;
}

namespace platform::dde {

inline constexpr std::uint16_t DMLERR_NO_ERROR = 0;
inline constexpr std::uint16_t DMLERR_NOTPROCESSED = 0x4009;

inline constexpr std::string_view kProgManService = "PROGMAN";
inline constexpr std::string_view kProgManTopic = "PROGMAN";

struct DdeCommand {
  std::string name;
  std::vector<std::string> args;
};
// The commands of an execute text, or nothing when it is not well formed.
std::optional<std::vector<DdeCommand>> ParseDdeCommands(std::string_view text);

class ProgMan final : public toolkit::DdeServer {
 public:
  explicit ProgMan(kernel::Machine& machine, support::DesktopMenuOptions menus = {});

  // DMLERR_NO_ERROR or DMLERR_NOTPROCESSED.
  std::uint16_t ExecuteCommands(std::string_view text);
  toolkit::DdeResult Execute(std::string_view command) override;

  // The group new items go into (empty before the first CreateGroup).
  const std::string& CurrentGroup() const { return currentGroup_; }

  // Registers the service with the toolkit's in-process DDE services.
  void RegisterWith(toolkit::DdeServices& services) { services.Register(kProgManService, kProgManTopic, *this); }

 private:
  bool CreateGroup(const DdeCommand& command);
  bool AddItem(const DdeCommand& command);

  kernel::Machine& machine_;
  support::ShellFolders folders_;
  std::string currentGroup_;
  bool currentGroupValid_ = false;
};

}  // namespace platform::dde
