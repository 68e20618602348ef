// The support library's installation log: the writer the installer logs through, and the reader the removal
// utility undoes an installation from. The file format is in LOGFORMAT.md beside this file.
//
// Guarantees: every record is one line, written to the file by the call that makes it (one write(2) on a file
// opened for appending), so a process that is killed loses nothing it had reported; no text passed in can make a
// line other than the one record it belongs to; while logging is off nothing is written and every routine
// succeeds. Texts are byte strings and are recorded unchanged (the program passes UTF-8).
//
// Actions nest: an action opened while another is open (a directory made on the way to installing a file) is the
// inner one, and notes, facts, key changes, commits and aborts concern the innermost open action.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/WinTypes.h"

namespace platform::support {

// Result codes of the log routines beyond ERROR_SUCCESS and those of WinTypes.h.
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;  // no action is open for a routine that needs one
inline constexpr LONG ERROR_INVALID_DATA = 13;     // the file is not an installation log
inline constexpr LONG ERROR_WRITE_FAULT = 29;      // a record could not be written
inline constexpr LONG ERROR_OPEN_FAILED = 110;     // the log file could not be opened
inline constexpr LONG ERROR_DISK_FULL = 112;       // no room for a record

// Named values attached to an action, in the order they are written.
using LogFacts = std::vector<std::pair<std::string, std::string>>;

class LogWriter {
 public:
  LogWriter() = default;
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
  ~LogWriter();

  // Opens the log file for appending, creating it when missing; later records go there. A new or empty file first
  // gets the format line and the header lines given. A file that has content must be an installation log.
  // Called while logging is on, it switches files: the old one is closed and open actions stay open, since the
  // new file is expected to be a copy of the old one. When the switch fails, logging goes on in the old file.
  LONG EnableLogging(std::string_view hostPath, std::span<const std::string> headerLines = {});
  // Records the end of logging and closes the file. Actions still open stay open in the file and are forgotten.
  LONG DisableLogging();

  // Opens an action; the facts given (the state before the change) go with its record in the same write.
  LONG NewAction(std::string_view key, std::string_view data, const LogFacts& facts = {});
  // Close the innermost open action. It is closed even when its record cannot be written; the file then shows it
  // still open, which is the truth as far as the file can tell. The facts given (the state after the change) are
  // written in front of the commit, in the same write.
  LONG CommitAction(const LogFacts& facts = {});
  LONG AbortAction();
  LONG AddActionNote(std::string_view note);
  // A named value for the removal utility (an installed file's size, say), attached to the innermost open action.
  LONG AddActionFact(std::string_view name, std::string_view value);
  LONG ChangeActionKey(std::string_view key);

  LONG LogNote(std::string_view text);
  LONG LogWarning(std::string_view heading1, std::string_view heading2, std::string_view text);
  LONG LogError(std::string_view heading1, std::string_view heading2, std::string_view text);

  // Non-zero while logging is on and an action is open.
  LONG fWithinAction() const;

  bool IsLoggingEnabled() const { return fd_ >= 0; }
  // The file logging goes to; empty while logging is off.
  const std::string& LogPath() const { return path_; }

 private:
  LONG Write(const std::string& line);
  LONG CloseAction(const char* record, const LogFacts& facts = {});

  int fd_ = -1;
  std::string path_;
  struct OpenAction {
    std::string key;
    std::string data;
  };
  std::vector<OpenAction> open_;  // innermost last
};

// What the reader makes of a log.
enum class LogActionState { Open, Committed, Aborted };

struct LogAction {
  std::string key;  // after any key changes
  std::string data;
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> facts;
  LogActionState state = LogActionState::Open;
  int depth = 0;      // 0 for an action opened while no other was open
  int openLine = 0;   // 1-based line of the opening record
  int closeLine = 0;  // line of the commit or abort; 0 while open

  // The value of the last fact of that name, if any.
  std::optional<std::string> Fact(std::string_view name) const;
};

enum class LogMessageKind { Note, Warning, Error };

struct LogMessage {
  LogMessageKind kind = LogMessageKind::Note;
  std::string heading1;  // empty for a note
  std::string heading2;
  std::string text;
  int line = 0;
};

struct LogProblem {
  int line = 0;  // 1-based
  std::string description;
};

struct LogContents {
  std::vector<std::string> header;
  std::vector<LogAction> actions;  // in the order they were opened
  std::vector<LogMessage> messages;
  // True when the last record is the end of logging: the writer stopped in order rather than being cut short.
  bool fEnded = false;
  // True when the file ends in part of a record: the writer was stopped while writing it. That record was never
  // reported as written (a record is whole only with its line end), so it is dropped and is no problem.
  bool fCutShort = false;
  // The first line that is not a well-formed record; reading stops there, and the rest above is kept.
  std::optional<LogProblem> problem;

  // The committed actions in the order to undo them: the last committed first.
  std::vector<const LogAction*> CommittedInUndoOrder() const;
};

class LogReader {
 public:
  static LogContents Parse(std::string_view fileText);
  // Reads and parses a log file; throws std::system_error when it cannot be read.
  static LogContents ReadFile(const std::string& hostPath);
};

}  // namespace platform::support
