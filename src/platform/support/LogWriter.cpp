// The installation log: records are lines of tab-separated fields, every field escaped so that it holds only
// printable ASCII without tabs (LOGFORMAT.md). The writer appends each record with one write(2) (an action's
// opening or commit together with its facts), so the kernel holds it as soon as the call returns; a write that fails
// half-way is cut back off the file, so the file never keeps a broken line.
#include "platform/support/LogWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform::support {

namespace {

constexpr std::string_view kFormatLine = "MLLOG\t1\n";
constexpr char kHex[] = "0123456789ABCDEF";

bool NeedsEscape(unsigned char c) { return c < 0x20 || c >= 0x7F || c == '%'; }

void AppendField(std::string& line, std::string_view field) {
  line += '\t';
  for (char ch : field) {
    auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      line += '%';
      line += kHex[c >> 4];
      line += kHex[c & 0xF];
    } else {
      line += ch;
    }
  }
}

std::string Record(std::string_view type, std::initializer_list<std::string_view> fields = {}) {
  std::string line(type);
  for (auto f : fields) AppendField(line, f);
  line += '\n';
  return line;
}

LONG WriteErrorCode(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

LONG OpenErrorCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_OPEN_FAILED;
  }
}

// Appends the whole text to the file (fd is opened with O_APPEND); on failure removes whatever part of it reached
// the file.
LONG AppendAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      // Appending puts the part written at the end of the file, so the size before the record is the size now less
      // that part; finding it only here spares every record that succeeds a system call.
      struct stat st {};
      if (done > 0 && ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(done) &&
          ::ftruncate(fd, st.st_size - static_cast<off_t>(done)) != 0) {
        // Nothing more can be done: the reader reports the broken line.
      }
      return WriteErrorCode(err);
    }
    done += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

}  // namespace

LogWriter::~LogWriter() {
  if (fd_ >= 0) ::close(fd_);
}

LONG LogWriter::EnableLogging(std::string_view hostPath, std::span<const std::string> headerLines) {
  const std::string path(hostPath);
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return OpenErrorCode(errno);
  auto fail = [fd](LONG code) {
    ::close(fd);
    return code;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(ERROR_OPEN_FAILED);
  if (st.st_size > 0) {
    // Appending to a file of another kind would spoil it and give the removal utility nothing it can read.
    char start[kFormatLine.size()];
    ssize_t n = ::pread(fd, start, sizeof start, 0);
    if (n != static_cast<ssize_t>(sizeof start) || std::string_view(start, sizeof start) != kFormatLine)
      return fail(ERROR_INVALID_DATA);
    // A writer stopped in the middle of a record leaves part of a line; records appended after it would join it
    // into one broken line. The part was never reported as written, so it goes.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) return fail(ERROR_OPEN_FAILED);
    if (last != '\n') {
      off_t end = st.st_size;
      char c = 0;
      while (end > 0 && ::pread(fd, &c, 1, end - 1) == 1 && c != '\n') --end;
      if (::ftruncate(fd, end) != 0) return fail(ERROR_WRITE_FAULT);
    }
  } else {
    std::string block(kFormatLine);
    for (const auto& h : headerLines) block += Record("HEADER", {h});
    // Actions still open when switching to a fresh file are opened there again, so that their closing records
    // have something to close.
    for (const auto& a : open_) block += Record("OPEN", {a.key, a.data});
    if (LONG rc = AppendAll(fd, block); rc != ERROR_SUCCESS) return fail(rc);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  return ERROR_SUCCESS;
}

LONG LogWriter::DisableLogging() {
  if (fd_ < 0) return ERROR_SUCCESS;
  LONG rc = AppendAll(fd_, Record("END"));
  // The end of logging is the one point worth making durable against a machine crash as well.
  if (::fsync(fd_) != 0 && rc == ERROR_SUCCESS) rc = ERROR_WRITE_FAULT;
  if (::close(fd_) != 0 && rc == ERROR_SUCCESS) rc = ERROR_WRITE_FAULT;
  fd_ = -1;
  path_.clear();
  open_.clear();
  return rc;
}

LONG LogWriter::Write(const std::string& line) { return fd_ < 0 ? ERROR_SUCCESS : AppendAll(fd_, line); }

LONG LogWriter::NewAction(std::string_view key, std::string_view data, const LogFacts& facts) {
  if (fd_ < 0) return ERROR_SUCCESS;
  std::string block = Record("OPEN", {key, data});
  for (const auto& [name, value] : facts) block += Record("FACT", {name, value});
  LONG rc = Write(block);
  if (rc == ERROR_SUCCESS) open_.push_back({std::string(key), std::string(data)});
  return rc;
}

LONG LogWriter::CloseAction(const char* record, const LogFacts& facts) {
  if (fd_ < 0) return ERROR_SUCCESS;
  if (open_.empty()) return ERROR_INVALID_FUNCTION;
  open_.pop_back();
  std::string block;
  for (const auto& [name, value] : facts) block += Record("FACT", {name, value});
  block += Record(record);
  return Write(block);
}

LONG LogWriter::CommitAction(const LogFacts& facts) { return CloseAction("COMMIT", facts); }

LONG LogWriter::AbortAction() { return CloseAction("ABORT"); }

LONG LogWriter::AddActionNote(std::string_view note) {
  if (fd_ < 0) return ERROR_SUCCESS;
  if (open_.empty()) return ERROR_INVALID_FUNCTION;
  return Write(Record("ANOTE", {note}));
}

LONG LogWriter::AddActionFact(std::string_view name, std::string_view value) {
  if (fd_ < 0) return ERROR_SUCCESS;
  if (open_.empty()) return ERROR_INVALID_FUNCTION;
  return Write(Record("FACT", {name, value}));
}

LONG LogWriter::ChangeActionKey(std::string_view key) {
  if (fd_ < 0) return ERROR_SUCCESS;
  if (open_.empty()) return ERROR_INVALID_FUNCTION;
  LONG rc = Write(Record("REKEY", {key}));
  if (rc == ERROR_SUCCESS) open_.back().key = key;
  return rc;
}

LONG LogWriter::LogNote(std::string_view text) { return Write(Record("NOTE", {text})); }

LONG LogWriter::LogWarning(std::string_view heading1, std::string_view heading2, std::string_view text) {
  return Write(Record("WARNING", {heading1, heading2, text}));
}

LONG LogWriter::LogError(std::string_view heading1, std::string_view heading2, std::string_view text) {
  return Write(Record("ERROR", {heading1, heading2, text}));
}

LONG LogWriter::fWithinAction() const { return fd_ >= 0 && !open_.empty() ? 1 : 0; }

// ---------------------------------------------------------------------------------------------------------------

std::optional<std::string> LogAction::Fact(std::string_view name) const {
  for (auto it = facts.rbegin(); it != facts.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

std::vector<const LogAction*> LogContents::CommittedInUndoOrder() const {
  std::vector<const LogAction*> result;
  for (const auto& a : actions)
    if (a.state == LogActionState::Committed) result.push_back(&a);
  std::sort(result.begin(), result.end(),
            [](const LogAction* a, const LogAction* b) { return a->closeLine > b->closeLine; });
  return result;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits one line (without its newline) into the record type and its unescaped fields; an error text on failure.
std::optional<std::string> SplitRecord(std::string_view line, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '%') {
      const int hi = i + 2 < line.size() ? HexValue(line[i + 1]) : -1;
      const int lo = i + 2 < line.size() ? HexValue(line[i + 2]) : -1;
      if (hi < 0 || lo < 0) return "bad escape at column " + std::to_string(i + 1);
      fields.back() += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c < 0x20 || c >= 0x7F) {
      return "unescaped character at column " + std::to_string(i + 1);
    } else {
      fields.back() += static_cast<char>(c);
    }
  }
  return std::nullopt;
}

struct RecordShape {
  std::string_view type;
  std::size_t fieldCount;  // after the type
  bool needsAction;
};

constexpr RecordShape kShapes[] = {
    {"HEADER", 1, false},  {"OPEN", 2, false},  {"ANOTE", 1, true}, {"FACT", 2, true},
    {"REKEY", 1, true},    {"COMMIT", 0, true}, {"ABORT", 0, true}, {"NOTE", 1, false},
    {"WARNING", 3, false}, {"ERROR", 3, false}, {"END", 0, false},
};

}  // namespace

LogContents LogReader::Parse(std::string_view fileText) {
  LogContents log;
  std::vector<std::size_t> open;  // indexes into log.actions, innermost last
  std::vector<std::string> fields;
  bool inHeader = true;
  int lineNo = 0;
  auto problem = [&](std::string description) { log.problem = LogProblem{lineNo, std::move(description)}; };

  std::size_t pos = 0;
  while (pos < fileText.size()) {
    ++lineNo;
    const std::size_t nl = fileText.find('\n', pos);
    if (nl == std::string_view::npos) {
      log.fCutShort = true;
      break;
    }
    const std::string_view line = fileText.substr(pos, nl - pos);
    pos = nl + 1;

    if (lineNo == 1) {
      if (std::string(line) + '\n' != kFormatLine) {
        problem("not an installation log");
        break;
      }
      continue;
    }
    if (auto err = SplitRecord(line, fields)) {
      problem(*err);
      break;
    }
    const auto* shape =
        std::find_if(std::begin(kShapes), std::end(kShapes), [&](const RecordShape& s) { return s.type == fields[0]; });
    if (shape == std::end(kShapes)) {
      problem("unknown record '" + fields[0] + "'");
      break;
    }
    if (fields.size() != shape->fieldCount + 1) {
      problem(fields[0] + " record with " + std::to_string(fields.size() - 1) + " fields instead of " +
              std::to_string(shape->fieldCount));
      break;
    }
    if (shape->needsAction && open.empty()) {
      problem(fields[0] + " record without an open action");
      break;
    }
    if (fields[0] == "HEADER") {
      if (!inHeader) {
        problem("header line after the header");
        break;
      }
      log.header.push_back(std::move(fields[1]));
      continue;
    }
    inHeader = false;
    log.fEnded = false;
    const std::string& type = fields[0];
    if (type == "OPEN") {
      LogAction a;
      a.key = std::move(fields[1]);
      a.data = std::move(fields[2]);
      a.depth = static_cast<int>(open.size());
      a.openLine = lineNo;
      open.push_back(log.actions.size());
      log.actions.push_back(std::move(a));
    } else if (type == "ANOTE") {
      log.actions[open.back()].notes.push_back(std::move(fields[1]));
    } else if (type == "FACT") {
      log.actions[open.back()].facts.emplace_back(std::move(fields[1]), std::move(fields[2]));
    } else if (type == "REKEY") {
      log.actions[open.back()].key = std::move(fields[1]);
    } else if (type == "COMMIT" || type == "ABORT") {
      LogAction& a = log.actions[open.back()];
      a.state = type == "COMMIT" ? LogActionState::Committed : LogActionState::Aborted;
      a.closeLine = lineNo;
      open.pop_back();
    } else if (type == "NOTE") {
      log.messages.push_back({LogMessageKind::Note, {}, {}, std::move(fields[1]), lineNo});
    } else if (type == "WARNING" || type == "ERROR") {
      log.messages.push_back({type == "WARNING" ? LogMessageKind::Warning : LogMessageKind::Error, std::move(fields[1]),
                              std::move(fields[2]), std::move(fields[3]), lineNo});
    } else if (type == "END") {
      // The writer forgets actions left open when logging stops; they stay open here.
      open.clear();
      log.fEnded = true;
    }
  }
  return log;
}

LogContents LogReader::ReadFile(const std::string& hostPath) {
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), hostPath);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), hostPath);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Parse(text);
}

}  // namespace platform::support
