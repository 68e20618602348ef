// What the removal utility needs to know about a logged change beyond its key and data text: the state before the
// change (recorded when the action is opened) and, for files, the state after it (recorded when it is committed).
// Facts are written with the records of the action they describe (LogWriter::NewAction and CommitAction).
//
//   files (SharedFile, SystemFile, PrivateFile)  before: existed = 1/0       after: size, mtime
//   CreateDir                                      before: existed = 1/0
//   ShellFolder, ProgManGroup                      before: existed = 1/0 (the group's folder below Programs)
//   RegKey                                         before: levels (of the sub key), existingLevels (leading ones
//                                                          that existed already)
//   RegValue                                       before: existed = 1/0, and when it existed type and data
//                                                  after:  newType, newData (what was written)
//
// `mtime` is the host modification time as "<seconds>.<nanoseconds, nine digits>"; `data` is the value's bytes as
// lower-case hexadecimal digits. A fact that cannot be established is left out: the removal utility then keeps what
// it cannot judge rather than guess.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/support/LogWriter.h"

namespace platform::kernel {
class Machine;
}

namespace platform::support {

inline constexpr std::string_view kFactExisted = "existed";
inline constexpr std::string_view kFactSize = "size";
inline constexpr std::string_view kFactModified = "mtime";
// Of a file that was there and empty when its action opened: its modification time then. An action cut short
// while the file was being filled can so be taken back exactly.
inline constexpr std::string_view kFactEmptyBefore = "emptyBefore";
inline constexpr std::string_view kFactLevels = "levels";
inline constexpr std::string_view kFactExistingLevels = "existingLevels";
inline constexpr std::string_view kFactType = "type";
inline constexpr std::string_view kFactData = "data";
// Of a registry value when its action is committed: what the installation wrote, so that the removal utility can
// tell a value someone changed afterwards from one that still holds what was installed.
inline constexpr std::string_view kFactNewType = "newType";
inline constexpr std::string_view kFactNewData = "newData";

// The values of a data text: one or two values each in double quotes, two joined by a comma and a blank. The values
// are not escaped, so the first `", "` separates them. Nothing when the text has another form.
std::optional<std::vector<std::string>> ParseActionData(std::string_view data);

// A full key name as the log writes it: "HKEY_LOCAL_MACHINE\SOFTWARE\X" (also HKEY_CURRENT_USER, HKEY_CLASSES_ROOT,
// HKEY_USERS and the short forms HKLM, HKCU, HKCR, HKU; any case). The path has no leading or trailing backslash
// and may be empty (the root itself).
struct FullKeyName {
  registry::HKEY root = 0;
  std::string path;
};
std::optional<FullKeyName> ParseFullKeyName(std::string_view name);
// Joins key path parts with backslashes, leaving out empty parts and stray backslashes at their ends.
std::string JoinKeyPath(std::string_view first, std::string_view second);

// A file's size and modification time as the facts spell them; nothing when it is not a regular file.
struct FileStamp {
  std::string size;
  std::string modified;
};
std::optional<FileStamp> StampOf(const std::string& hostPath);
std::optional<FileStamp> StampOf(const struct ::stat& status);
// Empties a regular file and gives it back a modification time as a stamp writes it ("seconds.nanoseconds").
bool EmptyAgain(const std::string& hostPath, const std::string& modified);

std::string HexBytes(const std::vector<BYTE>& bytes);
std::optional<std::vector<BYTE>> ParseHexBytes(std::string_view text);

// Follows the actions of one log writer and establishes their facts. The support library asks it for the facts
// before the writer's NewAction and around its CommitAction and AbortAction, and the writer writes them with the
// action's records; it keeps the open actions' keys and data texts, innermost last.
class ActionFacts {
 public:
  explicit ActionFacts(kernel::Machine& machine) : machine_(machine) {}

  // The facts about the state before an action that is about to be opened.
  LogFacts Before(std::string_view key, std::string_view data) const;
  // The action has just been opened in the writer (only called when that succeeded).
  void Opened(std::string_view key, std::string_view data);
  // The innermost action is about to be committed: the facts about the state after it.
  LogFacts Committing();
  // The innermost action is about to be aborted.
  void Aborting();
  // Logging was turned off: the open actions are forgotten, as the writer forgets them.
  void Forget() { open_.clear(); }

 private:
  struct Open {
    std::string key;
    std::string data;
  };
  kernel::Machine& machine_;
  std::vector<Open> open_;
};

}  // namespace platform::support
