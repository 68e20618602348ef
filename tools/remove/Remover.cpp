// The remover: reads an installation log, judges each change it records from the facts recorded with it, and takes
// back what it can show to be the installation's own, the last change first.
//
// It deletes nothing it cannot judge: a file or directory goes only when the log's facts show that the installation
// made it (and, for a file, that it is still what was installed); a key or value is taken back only to the state the
// facts recorded before it. Whatever lies behind a symbolic link out of drive C's directory (drive Z:, the user
// folders Wine links to the host's) is never deleted.
//
// It can always be finished: every undo step tolerates its change being undone already, the log is deleted last,
// and what has to be known to run again after an interruption is appended to the log itself (see LOGFORMAT.md).
// Everything is linear in the log: each change costs a few lookups in tables made once from the log.
#include "remove/Remover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Process.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "platform/support/SelfRegister.h"
#include "platform/support/ShellFolders.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"
#include "remove/Removal.h"

namespace tools::remove {

namespace fs = std::filesystem;
namespace support = platform::support;
namespace kernel = platform::kernel;
namespace registry = platform::registry;
namespace text = platform::text;
using platform::BYTE;
using platform::DWORD;
using platform::LONG;

namespace {

const char* const kSharedCountsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The notes this utility appends to a log it is working through (LOGFORMAT.md, "Removal").
const std::string kUndoneNote = "qlremove: undone, line ";
const std::string kCountNote = "qlremove: use count, line ";

using Value = std::pair<DWORD, std::vector<BYTE>>;

std::optional<Value> ReadValue(registry::Registry& reg, registry::HKEY root, const std::string& path,
                               const std::string& name) {
  registry::HKEY h = 0;
  if (reg.RegOpenKeyA(root, path.c_str(), &h) != platform::ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = reg.RegQueryValueExA(h, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> bytes(size);
  if (rc == platform::ERROR_SUCCESS && size > 0)
    rc = reg.RegQueryValueExA(h, name.c_str(), nullptr, &type, bytes.data(), &size);
  reg.RegCloseKey(h);
  if (rc != platform::ERROR_SUCCESS) return std::nullopt;
  bytes.resize(size);
  return Value{type, std::move(bytes)};
}

// The value a fact pair (type, hexadecimal data) names, or nothing when either is missing or unreadable.
std::optional<Value> FactValue(const support::LogAction& a, std::string_view typeFact, std::string_view dataFact) {
  const auto type = a.Fact(typeFact);
  const auto data = a.Fact(dataFact);
  if (!type || !data) return std::nullopt;
  auto bytes = support::ParseHexBytes(*data);
  if (!bytes) return std::nullopt;
  return Value{static_cast<DWORD>(std::strtoul(type->c_str(), nullptr, 10)), std::move(*bytes)};
}

// A use count as SharedDLLs holds it (a DWORD, or a number written as text).
std::optional<long> CountOf(const Value& v) {
  const auto& d = v.second;
  if ((v.first == registry::REG_DWORD || v.first == registry::REG_BINARY) && d.size() == 4)
    return static_cast<long>(static_cast<DWORD>(d[0]) | static_cast<DWORD>(d[1]) << 8 | static_cast<DWORD>(d[2]) << 16 |
                             static_cast<DWORD>(d[3]) << 24);
  if (v.first == registry::REG_SZ) {
    const std::string s(d.begin(), d.end());
    return std::strtol(s.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

bool StartsWithPath(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string ParentOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::optional<std::string> RealPath(const std::string& hostPath) {
  char buffer[PATH_MAX];
  if (::realpath(hostPath.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

class Remover {
 public:
  Remover(kernel::Machine& machine, platform::toolkit::Toolkit* questions, const RemovalOptions& options,
          const Reporter& report, RemovalProgress& watcher)
      : machine_(machine), questions_(questions), options_(options), report_(report), watcher_(watcher) {}

  int Run();

 private:
  // One change of the log, as this run sees it.
  struct Step {
    const support::LogAction* action = nullptr;
    std::size_t handler = 0;          // index into kHandlers
    std::vector<std::string> values;  // the data text's values (empty when it has another form)
    std::string identity;             // a file's folded long path; a use count's folded value name
    bool count = false;               // a RegValue that is a shared file's use count
  };
  // How the changes of one action key are undone. New kinds of change are one line here and one member function.
  struct Handler {
    std::string_view key;
    std::size_t values;  // how many values its data text holds
    void (Remover::*undo)(std::size_t index);
  };
  static const Handler kHandlers[];
  static std::optional<std::size_t> HandlerFor(std::string_view key);

  // What one earlier, interrupted run of this utility appended to the log.
  struct CountNote {
    long from = 0;
    long to = 0;
  };

  bool Ask(const std::string& question, bool& answered);
  void Kept(const std::string& why) {
    report_("kept: " + why);
    watcher_.Kept(why);
    ++failures_;
  }
  void Note(const std::string& line) { report_(line); }

  void Prepare(const support::LogContents& log);
  void ReadProgress(const support::LogContents& log);
  void UndoFile(std::size_t index);
  void UndoDirectory(std::size_t index);
  void UndoKey(std::size_t index);
  void UndoValue(std::size_t index);
  void UndoCount(std::size_t index);
  void UndoLibraryRegistration(std::size_t index);
  void UndoProgramRegistration(std::size_t index);
  void UndoRemoteRegistration(std::size_t index);
  // Runs a registration program of the prefix (its arguments each one argument, no shell) through Wine's 32-bit
  // loader; its exit code, or nothing when Wine could not run it.
  // The program's exit code; nothing when Wine could not be run or the program was stopped at the bound
  // (`stopped` then says which).
  std::optional<int> RunUnderWine(const std::vector<std::string>& args, bool& stopped);
  std::string StoppedAtTheBound() const;
  void SaveRegistryNow();
  void UndoGroup(std::size_t index);
  void UndoLink(std::size_t index);
  void RestoreValue(const Step& s);
  bool RemoveDirectory(const std::string& path, const std::string& host);
  void RegistryDone(const Step& s) {
    registryChanged_ = true;
    registryDone_.push_back(s.action->openLine);
  }

  bool InsideDriveC(const std::string& hostDir);
  std::optional<long> ReadCount(const std::string& valueName) const;
  bool WriteCount(const std::string& valueName, long count);
  long ProjectedCount(const std::string& identity, std::size_t after) const;
  void RemoveUninstallEntries();
  void RemoveKeysMade(const support::LogContents& log);
  std::string AppName() const;
  bool KeyIsEmpty(registry::HKEY root, const std::string& path) const;
  std::string FileIdentity(const std::string& path) const {
    return text::ToLower(machine_.LongPath(path).value_or(path));
  }

  kernel::Machine& machine_;
  platform::toolkit::Toolkit* questions_;
  const RemovalOptions& options_;
  const Reporter& report_;
  RemovalProgress& watcher_;
  RemovalSummary summary_;
  std::vector<Step> steps_;  // in the order they are undone
  // Per file identity: the first action on it (in the order they were opened) and the last one committed.
  struct FileHistory {
    const support::LogAction* first = nullptr;
    const support::LogAction* lastCommitted = nullptr;
  };
  std::unordered_map<std::string, FileHistory> files_;
  std::unordered_map<std::string, std::vector<std::size_t>> countSteps_;  // per count identity, in undo order
  std::set<std::string> uninstallEntries_;  // sub keys of the uninstall key whose values the log wrote
  std::unordered_set<int> undone_;          // lines an earlier run finished
  std::unordered_map<int, CountNote> countNotes_;
  std::unordered_map<std::string, bool> insideDriveC_;  // per host directory
  std::optional<std::string> driveC_;                   // drive C's directory, all links resolved
  std::string logHost_;
  std::vector<std::size_t> deferred_;  // directories that hold the log: removed once it is gone
  // Libraries and programs (by file identity) still registered: deleting them would leave their registration
  // pointing at nothing, with no way to unregister them later.
  std::unordered_set<std::string> stillRegistered_;
  support::LogWriter progress_;
  bool progressOn_ = false;
  std::vector<std::string> countNotesToWrite_;
  std::vector<int> registryDone_;
  int failures_ = 0;
  bool registryChanged_ = false;
};

const Remover::Handler Remover::kHandlers[] = {
    {"SharedFile", 1, &Remover::UndoFile},
    {"SystemFile", 1, &Remover::UndoFile},
    {"PrivateFile", 1, &Remover::UndoFile},
    {"CreateDir", 1, &Remover::UndoDirectory},
    {"RegKey", 2, &Remover::UndoKey},
    {"RegValue", 2, &Remover::UndoValue},
    {"DllSelfRegister", 1, &Remover::UndoLibraryRegistration},
    {"ExeSelfRegister", 1, &Remover::UndoProgramRegistration},
    {"RemoteRegister", 1, &Remover::UndoRemoteRegistration},
    {"ShellFolder", 1, &Remover::UndoGroup},
    {"ShellLink", 2, &Remover::UndoLink},
    {"ProgManGroup", 1, &Remover::UndoGroup},
    {"ProgManItem", 2, &Remover::UndoLink},
};

std::optional<std::size_t> Remover::HandlerFor(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kHandlers); ++i)
    if (text::EqualsNoCase(key, kHandlers[i].key)) return i;
  return std::nullopt;
}

bool Remover::Ask(const std::string& question, bool& answered) {
  answered = false;
  if (questions_ == nullptr) return false;
  try {
    const int answer =
        questions_->MsgBox(question, platform::toolkit::MB_YESNO | platform::toolkit::MB_ICONQUESTION, kRemovalTitle);
    answered = true;
    return answer == platform::toolkit::IDYES;
  } catch (const platform::toolkit::PromptUnanswered& e) {
    report_(std::string("unanswered: ") + e.what());
    return false;
  }
}

// Makes the steps in undo order and the tables the undo steps look things up in, in one pass over the log each.
void Remover::Prepare(const support::LogContents& log) {
  for (const support::LogAction& a : log.actions) {
    const std::size_t handler = *HandlerFor(a.key);
    auto values = support::ParseActionData(a.data);
    const bool isFile = kHandlers[handler].undo == &Remover::UndoFile;
    std::string identity;
    if (isFile && values && values->size() == 1) {
      identity = FileIdentity(values->front());
      FileHistory& history = files_[identity];
      if (history.first == nullptr) history.first = &a;
      if (a.state == support::LogActionState::Committed &&
          (history.lastCommitted == nullptr || a.closeLine > history.lastCommitted->closeLine))
        history.lastCommitted = &a;
    }
    bool count = false;
    if (kHandlers[handler].undo == &Remover::UndoValue && values && values->size() == 2) {
      const auto key = support::ParseFullKeyName((*values)[0]);
      if (key && key->root == registry::HKEY_LOCAL_MACHINE) {
        if (text::EqualsNoCase(key->path, kSharedCountsKey)) {
          count = true;
          identity = text::ToLower((*values)[1]);
        } else if (key->path.size() > std::strlen(kUninstallKey) + 1 &&
                   text::EqualsNoCase(std::string_view(key->path).substr(0, std::strlen(kUninstallKey)),
                                      kUninstallKey) &&
                   key->path[std::strlen(kUninstallKey)] == '\\' &&
                   key->path.find('\\', std::strlen(kUninstallKey) + 1) == std::string::npos) {
          uninstallEntries_.insert(key->path);
        }
      }
    }
    if (a.state == support::LogActionState::Aborted) continue;
    Step s;
    s.action = &a;
    s.handler = handler;
    if (values) s.values = std::move(*values);
    s.identity = std::move(identity);
    s.count = count;
    steps_.push_back(std::move(s));
  }
  // Open actions were the last things going on, innermost last; then the committed ones, the last closed first.
  std::stable_sort(steps_.begin(), steps_.end(), [](const Step& x, const Step& y) {
    const int xc = x.action->closeLine == 0 ? std::numeric_limits<int>::max() : x.action->closeLine;
    const int yc = y.action->closeLine == 0 ? std::numeric_limits<int>::max() : y.action->closeLine;
    if (xc != yc) return xc > yc;
    return x.action->openLine > y.action->openLine;
  });
  for (std::size_t i = 0; i < steps_.size(); ++i)
    if (steps_[i].count) countSteps_[steps_[i].identity].push_back(i);
}

void Remover::ReadProgress(const support::LogContents& log) {
  for (const support::LogMessage& m : log.messages) {
    if (m.kind != support::LogMessageKind::Note) continue;
    if (m.text.rfind(kUndoneNote, 0) == 0) {
      undone_.insert(std::atoi(m.text.c_str() + kUndoneNote.size()));
    } else if (m.text.rfind(kCountNote, 0) == 0) {
      int line = 0;
      long from = 0;
      long to = 0;
      if (std::sscanf(m.text.c_str() + kCountNote.size(), "%d, from %ld to %ld", &line, &from, &to) == 3)
        countNotes_[line] = CountNote{from, to};
    }
  }
}

int Remover::Run() {
  const kernel::Resolution logRes = machine_.Resolve(options_.logPath, kernel::Existence::Existing);
  if (!logRes.ok()) {
    if (logRes.error == platform::ERROR_FILE_NOT_FOUND || logRes.error == platform::ERROR_PATH_NOT_FOUND)
      report_("the log '" + options_.logPath + "' does not exist");
    else
      report_("the log '" + options_.logPath + "' is not on any drive of the prefix " + machine_.PrefixDir().string());
    return kRefused;
  }
  logHost_ = logRes.host.string();
  struct stat logStatus {};
  if (::stat(logHost_.c_str(), &logStatus) != 0 || !S_ISREG(logStatus.st_mode)) {
    report_("the log '" + options_.logPath + "' is not a file");
    return kRefused;
  }

  support::LogContents log;
  try {
    log = support::LogReader::ReadFile(logHost_);
  } catch (const std::exception& e) {
    report_("cannot read the log '" + options_.logPath + "': " + e.what());
    return kRefused;
  }
  if (log.problem) {
    const std::string where = "the log '" + options_.logPath + "' is damaged at line " +
                              std::to_string(log.problem->line) + ": " + log.problem->description;
    // A file that does not even start as a log is nobody's installation: nothing of it is undone or deleted.
    if (log.problem->line == 1) {
      report_(where + "; it is not an installation log");
      return kRefused;
    }
    if (!options_.force) {
      report_(where + "; nothing was changed (with -f the records above that line are undone)");
      return kRefused;
    }
    report_(where + "; undoing the records above it");
  }

  std::set<std::string> unknown;
  for (const support::LogAction& a : log.actions)
    if (!HandlerFor(a.key)) unknown.insert(a.key);
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& k : unknown) names += (names.empty() ? "" : ", ") + k;
    report_("the log '" + options_.logPath + "' records changes this utility cannot undo (" + names +
            "); nothing was changed");
    return kRefused;
  }

  Prepare(log);
  ReadProgress(log);

  if (!options_.errorCode) {
    if (questions_ == nullptr) {
      report_("cannot ask whether to remove: no way to ask was given; nothing was changed");
      return kRefused;
    }
    bool answered = false;
    const bool yes = Ask("Are you sure you want to remove " + AppName() + " and all of its components?", answered);
    if (!yes) {
      report_(answered ? "the removal was cancelled; nothing was changed"
                       : "the removal was not confirmed; nothing was changed");
      return answered ? kDeclined : kRefused;
    }
  }

  if (options_.beforeChanging && !options_.beforeChanging()) {
    report_("nothing was changed");
    return kRefused;
  }

  // What a run cut short must know to be finished by the next one goes into the log itself; records appended
  // after damage would never be read, so a damaged log gets none.
  if (!log.problem) {
    progressOn_ = progress_.EnableLogging(logHost_) == platform::ERROR_SUCCESS;
    if (!progressOn_) Note("the log cannot be written to; an interrupted removal could not be finished later");
  }

  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    if (undone_.count(s.action->openLine) != 0) continue;  // an earlier run took it back
    const Handler& handler = kHandlers[s.handler];
    if (s.values.size() != handler.values) {
      Kept(s.action->key + " " + s.action->data + " (line " + std::to_string(s.action->openLine) +
           "): the record does not say what was changed");
      continue;
    }
    watcher_.Undoing(i + 1, steps_.size(), s.values.empty() ? s.action->data : s.values[0]);
    const int failuresBefore = failures_;
    (this->*handler.undo)(i);
    if (failures_ != failuresBefore) continue;
    if (handler.undo == &Remover::UndoFile)
      ++summary_.files;
    else if (handler.undo == &Remover::UndoDirectory)
      ++summary_.directories;
    else
      ++summary_.registryEntries;
  }
  RemoveUninstallEntries();
  RemoveKeysMade(log);

  if (registryChanged_) {
    // The counts are noted before the hives are written: a run cut short after writing them must not count down
    // a second time, one cut short before must.
    if (progressOn_)
      for (const std::string& note : countNotesToWrite_) progress_.LogNote(note);
    try {
      machine_.SaveRegistry();
    } catch (const std::exception& e) {
      report_(std::string("the registry could not be saved: ") + e.what());
      report_("the log '" + options_.logPath + "' is kept: run the removal again to finish it");
      return kIncomplete;
    }
    if (progressOn_)
      for (int line : registryDone_) progress_.LogNote(kUndoneNote + std::to_string(line));
  }

  // The log goes last, and then the directories that held it.
  if (InsideDriveC(ParentOf(logHost_))) {
    if (::unlink(logHost_.c_str()) != 0 && errno != ENOENT)
      Kept("the log '" + options_.logPath + "': " + std::strerror(errno));
  } else {
    Note("the log is left in place, it lies outside drive C: " + options_.logPath);
  }
  for (std::size_t i : deferred_) {
    const Step& s = steps_[i];
    const kernel::Resolution r = machine_.Resolve(s.values[0], kernel::Existence::Existing);
    if (r.ok()) RemoveDirectory(s.values[0], r.host.string());
  }

  summary_.kept = failures_;
  watcher_.Finished(summary_);
  if (failures_ > 0) {
    report_("the removal is incomplete: what is listed as kept above is still on the machine");
    return kIncomplete;
  }
  report_("everything the log '" + options_.logPath + "' records was taken back");
  return kRemoved;
}

// Whether a host directory lies inside drive C's directory once every link on the way is followed.
bool Remover::InsideDriveC(const std::string& hostDir) {
  if (!driveC_) {
    const auto root = machine_.DriveRoot('C');
    driveC_ = root ? RealPath(root->string()).value_or("") : "";
  }
  if (driveC_->empty()) return false;
  auto [it, added] = insideDriveC_.try_emplace(hostDir, false);
  if (added) {
    const auto real = RealPath(hostDir);
    it->second = real && (*real == *driveC_ || StartsWithPath(*real, *driveC_));
  }
  return it->second;
}

void Remover::UndoFile(std::size_t index) {
  const Step& s = steps_[index];
  const support::LogAction& a = *s.action;
  const std::string& path = s.values[0];
  const kernel::Resolution r = machine_.Resolve(path, kernel::Existence::Existing);
  if (!r.ok()) {
    if (r.error != platform::ERROR_FILE_NOT_FOUND && r.error != platform::ERROR_PATH_NOT_FOUND)
      Kept(path + ": the path cannot be reached on this machine");
    return;  // already gone
  }
  if (text::EqualsNoCase(a.key, "SystemFile")) {
    Note("system file left in place: " + path);
    return;
  }
  // A file installed more than once (by both sections, say) was there before the installation only if it was
  // there before the first of them; and it is unchanged if it is as the last of them left it.
  const FileHistory& history = files_.at(s.identity);
  const auto existedFirst = history.first->Fact(support::kFactExisted);
  if (!existedFirst) {
    Kept(path + ": the log does not show that the installation made it");
    return;
  }
  if (*existedFirst == "1") {
    // An empty file that the installation was filling when it stopped goes back to empty.
    const auto emptyBefore = a.Fact(support::kFactEmptyBefore);
    if (a.state == support::LogActionState::Open && emptyBefore && history.first == &a) {
      if (!InsideDriveC(ParentOf(r.host.string()))) {
        Kept(path + ": it lies outside drive C, behind a link");
      } else if (support::EmptyAgain(r.host.string(), *emptyBefore)) {
        Note("emptied again, as it was before the installation: " + path);
      } else {
        Kept(path + ": it was empty before the installation, and cannot be emptied again");
      }
      return;
    }
    Note("left in place, it was there before the installation: " + path);
    return;
  }
  if (stillRegistered_.contains(s.identity)) {
    Kept(path + ": it is still registered, and only the file itself can unregister it");
    return;
  }
  const std::string host = r.host.string();
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno != ENOENT) Kept(path + ": " + std::strerror(errno));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    Kept(path + ": it is a directory now");
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    Kept(path + ": it is no longer a plain file");
    return;
  }
  if (!InsideDriveC(ParentOf(host))) {
    Kept(path + ": it lies outside drive C, behind a link");
    return;
  }
  if (a.state == support::LogActionState::Committed) {
    const support::LogAction& stamped = history.lastCommitted ? *history.lastCommitted : a;
    const auto size = stamped.Fact(support::kFactSize);
    const auto modified = stamped.Fact(support::kFactModified);
    const auto now = support::StampOf(st);
    if (!size || !modified) {
      Kept(path + ": the log does not say what was installed, so a later change could not be told");
      return;
    }
    if (!now || now->size != *size || now->modified != *modified) {
      Kept(path + ": it has changed since it was installed");
      return;
    }
  } else if (!a.Fact(support::kFactExisted)) {
    // Cut short while installing it: what is there is the installation's only if the log says what was there
    // when it began (nothing, or the installation's own earlier copy).
    Kept(path + ": the installation was stopped while installing it and the log does not say what was there before");
    return;
  }
  if (text::EqualsNoCase(a.key, "SharedFile")) {
    const long users = ProjectedCount(text::ToLower(machine_.LongPath(path).value_or(path)), index);
    if (users > 0) {
      Note("shared file left in place, other applications still use it: " + path);
      return;
    }
    if (!options_.errorCode) {
      bool answered = false;
      if (!Ask("The shared file '" + path +
                   "' is no longer used by any other application.\n\nRemove it? Keep it if you are not sure.",
               answered)) {
        Note("shared file left in place at your choice: " + path);
        return;
      }
    }
  }
  if (::unlink(host.c_str()) != 0 && errno != ENOENT) Kept(path + ": " + std::strerror(errno));
}

void Remover::UndoDirectory(std::size_t index) {
  const Step& s = steps_[index];
  const std::string& path = s.values[0];
  const kernel::Resolution r = machine_.Resolve(path, kernel::Existence::Existing);
  if (!r.ok()) {
    if (r.error != platform::ERROR_FILE_NOT_FOUND && r.error != platform::ERROR_PATH_NOT_FOUND)
      Kept(path + ": the path cannot be reached on this machine");
    return;  // already gone
  }
  const auto existed = s.action->Fact(support::kFactExisted);
  if (existed == "1") return;
  if (!existed) {
    Kept(path + ": the log does not show that the installation made the directory");
    return;
  }
  const std::string host = r.host.string();
  if (StartsWithPath(logHost_, host)) {
    deferred_.push_back(index);
    return;
  }
  RemoveDirectory(path, host);
}

// A program group's folder below the Start Menu goes when the installation made it and nothing is left in it: the
// icons made without logging (and whatever the user added) keep it.
void Remover::UndoGroup(std::size_t index) {
  const Step& s = steps_[index];
  const std::string& group = s.values[0];
  const auto folder = support::ShellFolders(machine_).GroupPath(group);
  if (!folder) return;  // no folder can have that name: none was made
  const kernel::Resolution r = machine_.Resolve(*folder, kernel::Existence::Existing);
  if (!r.ok()) return;  // already gone
  const auto existed = s.action->Fact(support::kFactExisted);
  if (existed == "1") {
    Note("program group left in place, it was there before the installation: " + group);
    return;
  }
  if (!existed) {
    Kept(*folder + ": the log does not show that the installation made the program group");
    return;
  }
  const std::string host = r.host.string();
  if (!InsideDriveC(host)) {
    Kept(*folder + ": it lies outside drive C, behind a link");
    return;
  }
  if (::rmdir(host.c_str()) == 0 || errno == ENOENT) return;
  if (errno == ENOTEMPTY || errno == EEXIST) {
    Note("program group left in place, it holds icons the installation did not make: " + group);
  } else {
    Kept(*folder + ": " + std::strerror(errno));
  }
}

// A program icon: the link in its group and the desktop menu entries made for it.
void Remover::UndoLink(std::size_t index) {
  const Step& s = steps_[index];
  const std::string& group = s.values[0];
  std::string title = s.values[1];
  // A shell link's title is logged as given and the link made with apostrophes for its double quotes.
  if (text::EqualsNoCase(s.action->key, "ShellLink")) std::replace(title.begin(), title.end(), '"', '\'');
  support::ShellFolders folders(machine_);
  const auto folder = folders.GroupPath(group);
  if (!folder || !support::fIsValidShellName(title)) return;  // no such link can have been made
  const kernel::Resolution r = machine_.Resolve(*folder, kernel::Existence::Existing);
  if (!r.ok()) return;
  if (!InsideDriveC(r.host.string())) {
    Kept(*folder + "\\" + title + ".lnk: it lies outside drive C, behind a link");
    return;
  }
  folders.RemoveLink(group, title);  // false when it is gone already
}

bool Remover::RemoveDirectory(const std::string& path, const std::string& host) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    Kept(path + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    Kept(path + ": it is not a directory");
    return false;
  }
  if (!InsideDriveC(host)) {
    Kept(path + ": it lies outside drive C, behind a link");
    return false;
  }
  if (::rmdir(host.c_str()) == 0 || errno == ENOENT) return true;
  if (errno == ENOTEMPTY || errno == EEXIST)
    Kept(path + ": the directory is not empty");
  else
    Kept(path + ": " + std::strerror(errno));
  return false;
}

bool Remover::KeyIsEmpty(registry::HKEY root, const std::string& path) const {
  const auto subKeys = machine_.Reg().SubKeys(root, path);
  const auto values = machine_.Reg().Values(root, path);
  return subKeys && values && subKeys->empty() && values->empty();
}

// What a registration program writes goes into the hives Wine reads when it starts, so our own changes so far are
// written first, with the notes that let an interrupted run finish them, and the hives are read again after it.
void Remover::SaveRegistryNow() {
  if (!registryChanged_) return;
  if (progressOn_)
    for (const std::string& note : countNotesToWrite_) progress_.LogNote(note);
  countNotesToWrite_.clear();
  machine_.SaveRegistry();
  if (progressOn_)
    for (int line : registryDone_) progress_.LogNote(kUndoneNote + std::to_string(line));
  registryDone_.clear();
  registryChanged_ = false;
}

std::string Remover::StoppedAtTheBound() const {
  const auto ms = options_.wineBound.count();
  return "unregistering it did not end within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms") + " and was stopped";
}

std::optional<int> Remover::RunUnderWine(const std::vector<std::string>& args, bool& stopped) {
  stopped = false;
  // The machine's own choice of Wine (an empty one: none), else the 32-bit loader by its path.
  const auto& configured = machine_.WineProgram();
  const fs::path loader = configured ? *configured : fs::path(support::WINE32_LOADER);
  std::error_code ec;
  if (loader.empty() || !fs::is_regular_file(loader, ec)) return std::nullopt;
  const std::vector<std::pair<std::string, std::string>> env = {{"WINEPREFIX", machine_.PrefixDir().string()},
                                                                {"WINEDEBUG", "-all"}};
  std::optional<int> exitCode;
  try {
    SaveRegistryNow();
    // In C:\ when the prefix has it: Wine complains of a working directory outside its drives.
    std::optional<fs::path> workDir;
    if (fs::is_directory(machine_.PrefixDir() / "drive_c", ec)) workDir = machine_.PrefixDir() / "drive_c";
    kernel::HostProcess p = kernel::HostProcess::Start(kernel::HostCommand{loader, args, workDir, env});
    const auto deadline = std::chrono::steady_clock::now() + options_.wineBound;
    while (p.Running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopped = p.Running();
    if (stopped) ::kill(p.Pid(), SIGKILL);
    const int code = p.Wait();
    if (!stopped) exitCode = code;
    // The server goes when the programs on it have ended; a program stopped here may have left others behind, so
    // the server ends them all then.
    const fs::path server = loader.parent_path() / "wineserver";
    if (fs::is_regular_file(server, ec)) {
      if (stopped) kernel::HostProcess::Start(kernel::HostCommand{server, {"-k"}, std::nullopt, env}).Wait();
      kernel::HostProcess w = kernel::HostProcess::Start(kernel::HostCommand{server, {"-w"}, std::nullopt, env});
      w.Wait();
    }
    machine_.ReloadRegistry();
  } catch (const std::exception& e) {
    report_(std::string("Wine could not be run: ") + e.what());
    return std::nullopt;
  }
  return exitCode;
}

// A library registered itself; its own DllUnregisterServer takes that back, before the file itself goes.
void Remover::UndoLibraryRegistration(std::size_t index) {
  const Step& s = steps_[index];
  const std::string& path = s.values[0];
  const kernel::Resolution r = machine_.Resolve(path, kernel::Existence::Existing);
  if (!r.ok() || !r.exists) {
    Kept("the registration of " + path + ": the library is gone, so it cannot unregister itself");
    return;
  }
  bool stopped = false;
  const std::optional<int> rc = RunUnderWine({"regsvr32", "/u", "/s", r.windows.ToString()}, stopped);
  if (!rc) {
    Kept("the registration of " + path + ": " + (stopped ? StoppedAtTheBound() : "Wine is needed to unregister it"));
    stillRegistered_.insert(FileIdentity(path));
  } else if (*rc != 0) {
    Kept("the registration of " + path + ": unregistering it failed (regsvr32 exit code " + std::to_string(*rc) + ")");
    stillRegistered_.insert(FileIdentity(path));
  } else {
    Note("unregistered: " + path);
    if (progressOn_) progress_.LogNote(kUndoneNote + std::to_string(s.action->openLine));
  }
}

void Remover::UndoProgramRegistration(std::size_t index) {
  const Step& s = steps_[index];
  const std::string& path = s.values[0];
  const kernel::Resolution r = machine_.Resolve(path, kernel::Existence::Existing);
  if (!r.ok() || !r.exists) {
    Kept("the registration of " + path + ": the program is gone, so it cannot unregister itself");
    return;
  }
  if (kernel::ClassifyImage(r.host) != kernel::ImageKind::PortableExecutable) {
    Kept("the registration of " + path + ": it is no Windows program now");
    return;
  }
  bool stopped = false;
  const std::optional<int> rc = RunUnderWine({r.host.string(), "/UNREGSERVER"}, stopped);
  if (!rc) {
    Kept("the registration of " + path + ": " + (stopped ? StoppedAtTheBound() : "Wine is needed to unregister it"));
    stillRegistered_.insert(FileIdentity(path));
    return;
  }
  // The installer did not look at the program's answer to /REGSERVER; its answer here is reported only.
  Note("unregistered (" + path + " /UNREGSERVER exit code " + std::to_string(*rc) + "): " + path);
  if (progressOn_) progress_.LogNote(kUndoneNote + std::to_string(s.action->openLine));
}

// The remote automation client registration tool is no part of this machine, so nothing here can take back what
// it registered; the log is still used for everything else.
void Remover::UndoRemoteRegistration(std::size_t index) {
  Kept("the remote server registration of " + steps_[index].values[0] +
       ": not undone, there is no remote automation registration tool here");
}

void Remover::UndoKey(std::size_t index) {
  const Step& s = steps_[index];
  const auto parent = support::ParseFullKeyName(s.values[0]);
  if (!parent) {
    Kept(s.values[0] + ": not a registry key name");
    return;
  }
  const auto existingFact = s.action->Fact(support::kFactExistingLevels);
  if (!existingFact) {
    Kept(s.values[0] + "\\" + s.values[1] + ": the log does not show which levels of the key the installation made");
    return;
  }
  std::vector<std::string> levels;
  std::string path = parent->path;
  {
    std::string_view sub = s.values[1];
    std::size_t start = 0;
    while (start <= sub.size()) {
      std::size_t end = sub.find('\\', start);
      if (end == std::string_view::npos) end = sub.size();
      if (end > start) {
        path = support::JoinKeyPath(path, sub.substr(start, end - start));
        levels.push_back(path);
      }
      start = end + 1;
    }
  }
  const std::size_t existing = std::strtoul(existingFact->c_str(), nullptr, 10);
  registry::Registry& reg = machine_.Reg();
  bool changed = false;
  for (std::size_t n = levels.size(); n > existing; --n) {
    const std::string& key = levels[n - 1];
    registry::HKEY h = 0;
    if (reg.RegOpenKeyA(parent->root, key.c_str(), &h) != platform::ERROR_SUCCESS) continue;  // already gone
    reg.RegCloseKey(h);
    if (!KeyIsEmpty(parent->root, key)) {
      // The level that holds another's keys, which is not always the deepest one the installation made.
      Kept(support::JoinKeyPath(s.values[0], key.substr(parent->path.size())) + ": the key is not empty");
      registryChanged_ = registryChanged_ || changed;  // the deeper levels that did go are saved
      return;
    }
    if (reg.RegDeleteKeyA(parent->root, key.c_str()) != platform::ERROR_SUCCESS) {
      Kept(support::JoinKeyPath(s.values[0], key.substr(parent->path.size())) + ": the key cannot be deleted");
      registryChanged_ = registryChanged_ || changed;
      return;
    }
    changed = true;
  }
  if (changed) RegistryDone(s);
}

void Remover::UndoValue(std::size_t index) {
  const Step& s = steps_[index];
  if (s.count) {
    UndoCount(index);
    return;
  }
  const auto keyName = support::ParseFullKeyName(s.values[0]);
  const std::string where = s.values[0] + " [" + s.values[1] + "]";
  if (!keyName) {
    Kept(where + ": not a registry key name");
    return;
  }
  const auto existed = s.action->Fact(support::kFactExisted);
  const bool open = s.action->state == support::LogActionState::Open;
  if (!existed) {
    Kept(where + (open ? ": the installation was stopped while writing it and the log does not say what it was before"
                       : ": the log does not say what it was before the installation"));
    return;
  }
  registry::Registry& reg = machine_.Reg();
  const auto now = ReadValue(reg, keyName->root, keyName->path, s.values[1]);
  const auto before = FactValue(*s.action, support::kFactType, support::kFactData);
  if (*existed == "1" && !before) {
    Kept(where + ": the log does not hold the value it had before");
    return;
  }
  if (*existed == "1" ? now == before : !now) return;  // as it was before: taken back already
  // What the installation wrote, when the log holds it: a value changed since is someone else's now.
  if (!open) {
    const auto written = FactValue(*s.action, support::kFactNewType, support::kFactNewData);
    if (written && now != written) {
      Kept(where + ": it has changed since it was installed");
      return;
    }
  }
  if (*existed == "1") {
    RestoreValue(s);
    return;
  }
  registry::HKEY h = 0;
  if (reg.RegOpenKeyA(keyName->root, keyName->path.c_str(), &h) != platform::ERROR_SUCCESS) return;  // gone
  const LONG rc = reg.RegDeleteValueA(h, s.values[1].c_str());
  reg.RegCloseKey(h);
  if (rc == platform::ERROR_SUCCESS) {
    RegistryDone(s);
  } else if (rc != platform::ERROR_FILE_NOT_FOUND) {
    Kept(where + ": the value cannot be deleted");
  }
}

void Remover::RestoreValue(const Step& s) {
  const auto keyName = support::ParseFullKeyName(s.values[0]);
  const std::string where = s.values[0] + " [" + s.values[1] + "]";
  const auto before = FactValue(*s.action, support::kFactType, support::kFactData);
  if (!keyName || !before) {
    Kept(where + ": the log does not hold the value it had before");
    return;
  }
  registry::Registry& reg = machine_.Reg();
  registry::HKEY h = 0;
  if (reg.RegCreateKeyA(keyName->root, keyName->path.c_str(), &h) != platform::ERROR_SUCCESS) {
    Kept(where + ": the key cannot be opened to restore the value");
    return;
  }
  const LONG rc = reg.RegSetValueExA(h, s.values[1].c_str(), 0, before->first, before->second.data(),
                                     static_cast<DWORD>(before->second.size()));
  reg.RegCloseKey(h);
  if (rc != platform::ERROR_SUCCESS) {
    Kept(where + ": the old value cannot be written back");
    return;
  }
  RegistryDone(s);
}

std::optional<long> Remover::ReadCount(const std::string& valueName) const {
  const auto v = ReadValue(machine_.Reg(), registry::HKEY_LOCAL_MACHINE, kSharedCountsKey, valueName);
  return v ? CountOf(*v) : std::nullopt;
}

bool Remover::WriteCount(const std::string& valueName, long count) {
  registry::Registry& reg = machine_.Reg();
  registry::HKEY h = 0;
  if (reg.RegOpenKeyA(registry::HKEY_LOCAL_MACHINE, kSharedCountsKey, &h) != platform::ERROR_SUCCESS) return true;
  LONG rc = platform::ERROR_SUCCESS;
  if (count <= 0) {
    rc = reg.RegDeleteValueA(h, valueName.c_str());
    if (rc == platform::ERROR_FILE_NOT_FOUND) rc = platform::ERROR_SUCCESS;
  } else {
    const DWORD n = static_cast<DWORD>(count);
    const BYTE data[4] = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                          static_cast<BYTE>(n >> 24)};
    rc = reg.RegSetValueExA(h, valueName.c_str(), 0, registry::REG_DWORD, data, 4);
  }
  reg.RegCloseKey(h);
  if (rc != platform::ERROR_SUCCESS) {
    Kept("the use count of " + valueName + " cannot be written");
    return false;
  }
  registryChanged_ = true;
  return true;
}

// The count of a shared file once this log's own counting of it that is still to be undone has been taken back:
// the number of other applications that use it. Follows exactly what UndoCount will do with each of them.
long Remover::ProjectedCount(const std::string& identity, std::size_t after) const {
  const auto it = countSteps_.find(identity);
  if (it == countSteps_.end()) return ReadCount(identity).value_or(0);
  long count = ReadCount(steps_[it->second.front()].values[1]).value_or(0);
  for (std::size_t j : it->second) {
    if (j <= after) continue;
    const Step& s = steps_[j];
    if (undone_.count(s.action->openLine) != 0) continue;
    if (s.action->state == support::LogActionState::Committed) {
      if (const auto note = countNotes_.find(s.action->openLine); note != countNotes_.end()) {
        if (count == note->second.from) count = note->second.to;
      } else {
        --count;
      }
    } else if (s.action->Fact(support::kFactExisted) == "0") {
      count = 0;
    } else if (const auto before = FactValue(*s.action, support::kFactType, support::kFactData)) {
      count = CountOf(*before).value_or(count);  // the count as it was before the write that was going on
    }
  }
  return std::max(count, 0L);
}

void Remover::UndoCount(std::size_t index) {
  const Step& s = steps_[index];
  if (s.action->state == support::LogActionState::Open) {
    // Back to what it was before the write that was going on; taking it there twice does no harm.
    const auto existed = s.action->Fact(support::kFactExisted);
    const std::string where = s.values[0] + " [" + s.values[1] + "]";
    if (!existed) {
      Kept(where + ": the installation was stopped while writing it and the log does not say what it was before");
    } else if (*existed == "1") {
      RestoreValue(s);
    } else if (ReadCount(s.values[1]) && WriteCount(s.values[1], 0)) {
      RegistryDone(s);
    }
    return;
  }
  const auto count = ReadCount(s.values[1]);
  if (!count) return;  // nothing counts it any more
  long to = *count - 1;
  if (const auto note = countNotes_.find(s.action->openLine); note != countNotes_.end()) {
    // An earlier run counted it down; unless its hives were never written, that is done.
    if (*count != note->second.from) return;
    to = note->second.to;
  }
  if (!WriteCount(s.values[1], to)) return;
  countNotesToWrite_.push_back(kCountNote + std::to_string(s.action->openLine) + ", from " + std::to_string(*count) +
                               " to " + std::to_string(to));
  RegistryDone(s);
}

// The uninstall entries whose values this log wrote: their values have been taken back with the other changes,
// and an entry goes once nothing else is in it (someone else's value, or one changed since, keeps it).
void Remover::RemoveUninstallEntries() {
  registry::Registry& reg = machine_.Reg();
  for (const std::string& path : uninstallEntries_) {
    registry::HKEY h = 0;
    if (reg.RegOpenKeyA(registry::HKEY_LOCAL_MACHINE, path.c_str(), &h) != platform::ERROR_SUCCESS) continue;
    reg.RegCloseKey(h);
    const std::string name = path.substr(std::strlen(kUninstallKey) + 1);
    if (!KeyIsEmpty(registry::HKEY_LOCAL_MACHINE, path)) {
      Note("the uninstall entry " + name + " is left in place: it holds what the installation did not write");
      continue;
    }
    if (reg.RegDeleteKeyA(registry::HKEY_LOCAL_MACHINE, path.c_str()) == platform::ERROR_SUCCESS)
      registryChanged_ = true;
    else
      Kept("the uninstall entry " + name + ": it cannot be deleted");
  }
}

// Keys the installation made without logging them, as the first stage noted them: they go once they are empty.
void Remover::RemoveKeysMade(const support::LogContents& log) {
  const std::string prefix = kKeyMadeNote;
  for (const support::LogMessage& m : log.messages) {
    if (m.kind != support::LogMessageKind::Note || m.text.rfind(prefix, 0) != 0) continue;
    const auto key = support::ParseFullKeyName(m.text.substr(prefix.size()));
    if (!key || key->path.empty()) continue;
    registry::Registry& reg = machine_.Reg();
    registry::HKEY h = 0;
    if (reg.RegOpenKeyA(key->root, key->path.c_str(), &h) != platform::ERROR_SUCCESS) continue;  // gone already
    reg.RegCloseKey(h);
    if (!KeyIsEmpty(key->root, key->path)) continue;  // still in use: it stays
    if (reg.RegDeleteKeyA(key->root, key->path.c_str()) == platform::ERROR_SUCCESS) registryChanged_ = true;
  }
}

std::string Remover::AppName() const {
  for (const std::string& path : uninstallEntries_) {
    const auto v = ReadValue(machine_.Reg(), registry::HKEY_LOCAL_MACHINE, path, "DisplayName");
    if (!v || v->first != registry::REG_SZ) continue;
    std::string name(v->second.begin(), v->second.end());
    if (auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    if (!name.empty()) return name;
  }
  return "the application installed with the log '" + options_.logPath + "'";
}

int RunRemoval(kernel::Machine& machine, platform::toolkit::Toolkit* questions, const RemovalOptions& options,
               const Reporter& report, RemovalProgress& progress) {
  Remover remover(machine, questions, options, report, progress);
  return remover.Run();
}

int RunRemoval(kernel::Machine& machine, platform::toolkit::Toolkit* questions, const RemovalOptions& options,
               const Reporter& report) {
  RemovalProgress silent;
  return RunRemoval(machine, questions, options, report, silent);
}

namespace {

std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string DescribeRemoval(const RemovalSummary& summary) {
  std::vector<std::string> parts;
  if (summary.files) parts.push_back(Counted(summary.files, "file", "files"));
  if (summary.directories) parts.push_back(Counted(summary.directories, "directory", "directories"));
  if (summary.registryEntries) {
    parts.push_back(Counted(summary.registryEntries, "registry entry", "registry entries"));
  }
  std::string out = "took back ";
  if (parts.empty()) out += "nothing";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
    out += parts[i];
  }
  if (summary.kept > 0) {
    out += "; " + Counted(summary.kept, "change is", "changes are") + " kept (listed above)";
  }
  return out;
}

void ConsoleRemovalProgress::Undoing(std::size_t number, std::size_t total, const std::string& what) {
  const std::size_t percent = total == 0 ? 0 : (number - 1) * 100 / total;  // of what is done already
  line_.Show("Removing " + what + "  " + std::to_string(percent) + "%");
}

void ConsoleRemovalProgress::Finished(const RemovalSummary& summary) { Say(DescribeRemoval(summary)); }

}  // namespace tools::remove
