/*
 * Carries out DDE command strings such as [CreateGroup(Tools)][AddItem(C:\A\a.exe)] by making
 * groups and links through folders_. ExecuteCommands parses the whole string first, so a malformed
 * one changes nothing, then runs the commands in order and stops at the first one refused; what
 * the earlier ones did stays. CreateGroup records the group in currentGroup_ and
 * currentGroupValid_, which AddItem reads, so a group has to come before its items, in the same
 * string or an earlier one.
 */
#include "platform/dde/ProgMan.h"

#include <cstdlib>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"

namespace platform::dde {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trim(std::string_view s) {
  const std::size_t from = s.find_first_not_of(kBlanks);
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(kBlanks) - from + 1);
}

// The Windows rules for a command line's first word: quotes group, the rest is the arguments.
std::pair<std::string, std::string> SplitProgram(std::string_view cmd) {
  // Quotes are dropped from the program but kept in the arguments, and a blank between quotes does
  // not end the word: "C:\My Dir\a.exe" /x gives C:\My Dir\a.exe and /x.
  cmd = Trim(cmd);
  std::string program;
  std::size_t i = 0;
  bool quoted = false;
  for (; i < cmd.size(); ++i) {
    const char c = cmd[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    } else {
      program += c;
    }
  }
  return {program, std::string(Trim(cmd.substr(i)))};
}

}  // namespace

std::optional<std::vector<DdeCommand>> ParseDdeCommands(std::string_view text) {
  std::vector<DdeCommand> commands;
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos) ++i;
  };
  for (;;) {
    skipBlanks();
    // A NUL counts as the end of the text; whatever follows it is ignored.
    if (i >= text.size() || text[i] == '\0') break;
    if (text[i] != '[') return std::nullopt;
    ++i;
    DdeCommand command;
    skipBlanks();
    while (i < text.size() && text[i] != '(' && text[i] != ']') command.name += text[i++];
    command.name = std::string(Trim(command.name));
    if (command.name.empty() || i >= text.size()) return std::nullopt;
    // Without parentheses a command has no arguments, but an empty pair gives one empty argument,
    // so [ShowGroup()] passes the check in ExecuteCommands and [ShowGroup] does not.
    if (text[i] == '(') {
      ++i;
      std::string arg;
      bool quoted = false;
      bool wasQuoted = false;
      for (;; ++i) {
        if (i >= text.size()) return std::nullopt;
        const char c = text[i];
        if (quoted) {
          if (c == '"') {
            quoted = false;
          } else {
            arg += c;
          }
        } else if (c == '"' && Trim(arg).empty() && !wasQuoted) {
          // Quotes enclose a whole argument; one inside a name is part of it.
          arg.clear();
          quoted = wasQuoted = true;
        } else if (c == ',' || c == ')') {
          // A quoted argument keeps its inner blanks and commas, any other is trimmed: ("a,b", c )
          // gives a,b and c.
          command.args.push_back(wasQuoted ? arg : std::string(Trim(arg)));
          arg.clear();
          wasQuoted = false;
          if (c == ')') break;
        } else {
          arg += c;
        }
      }
      ++i;
      skipBlanks();
    }
    if (i >= text.size() || text[i] != ']') return std::nullopt;
    ++i;
    commands.push_back(std::move(command));
  }
  if (commands.empty()) return std::nullopt;
  return commands;
}

ProgMan::ProgMan(kernel::Machine& machine, support::DesktopMenuOptions menus)
    : machine_(machine), folders_(machine, std::move(menus)) {}

toolkit::DdeResult ProgMan::Execute(std::string_view command) {
  return ExecuteCommands(command) == DMLERR_NO_ERROR ? toolkit::DdeResult::Done : toolkit::DdeResult::Refused;
}

std::uint16_t ProgMan::ExecuteCommands(std::string_view text) {
  const auto commands = ParseDdeCommands(text);
  if (!commands) return DMLERR_NOTPROCESSED;
  for (const auto& command : *commands) {
    bool done = false;
    if (text::EqualsNoCase(command.name, "CreateGroup")) {
      done = CreateGroup(command);
    } else if (text::EqualsNoCase(command.name, "ShowGroup")) {
      // Accepted without any action, as long as an argument is given.
      done = !command.args.empty();
    } else if (text::EqualsNoCase(command.name, "AddItem")) {
      done = AddItem(command);
    } else if (text::EqualsNoCase(command.name, "ExitProgman")) {
      done = true;
    }
    if (!done) return DMLERR_NOTPROCESSED;
  }
  return DMLERR_NO_ERROR;
}

bool ProgMan::CreateGroup(const DdeCommand& command) {
  if (command.args.empty()) return false;
  // The shell keeps a group one folder deep and takes the name as the file system would: a backslash becomes
  // an underscore, trailing dots and blanks go.
  std::string name = command.args[0];
  for (char& c : name) {
    if (c == '\\') c = '_';
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  currentGroup_ = name;
  // Failure goes into the flag, not the answer: after a bad name or a failed creation, AddItem
  // refuses its items until a later CreateGroup succeeds.
  currentGroupValid_ = support::fIsValidShellName(name) && folders_.CreateGroup(name);
  // A name the shell cannot hold is answered all the same.
  return true;
}

bool ProgMan::AddItem(const DdeCommand& command) {
  if (command.args.empty() || !currentGroupValid_) return false;
  support::ShellLinkRequest request;
  request.strGroup = currentGroup_;
  const std::string& cmd = command.args[0];
  // The whole text is tried as a program first, because an unquoted path may hold blanks; only
  // when that finds nothing is it split into program and arguments.
  if (auto whole = support::SearchProgram(machine_, cmd)) {
    request.strProgram = *whole;
  } else {
    auto [program, arguments] = SplitProgram(cmd);
    auto found = support::SearchProgram(machine_, program);
    if (!found) return false;
    request.strProgram = *found;
    if (!arguments.empty()) request.strArguments = arguments;
  }
  // An empty title counts as a missing one: C:\A\setup.exe is then titled setup.
  if (command.args.size() >= 2 && !command.args[1].empty()) {
    request.strTitle = command.args[1];
  } else {
    // The program's file name without its extension.
    std::string file = request.strProgram.substr(request.strProgram.find_last_of('\\') + 1);
    request.strTitle = file.substr(0, file.find_last_of('.'));
  }
  request.strDescription = request.strTitle;
  if (command.args.size() >= 3) request.strIconLocation = command.args[2];
  if (command.args.size() >= 4)
    request.iconIndex = static_cast<std::int32_t>(std::strtol(command.args[3].c_str(), nullptr, 10));
  // The fifth and sixth arguments are accepted but not read. An empty seventh leaves the request's
  // working directory as it was.
  if (command.args.size() >= 7 && !command.args[6].empty()) request.strWorkingDir = command.args[6];
  return folders_.CreateLink(request);
}

}  // namespace platform::dde
