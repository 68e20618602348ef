#include "remove/Removal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <system_error>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Process.h"
#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/RunOptions.h"
#include "platform/toolkit/Toolkit.h"
#ifdef ML_HAVE_QT_TOOLKIT
#include "platform/toolkit/qt/QtBackend.h"
#endif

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

const char* const kTitle = "Application Removal";
const char* const kSharedCountsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The keys this utility can undo. Keys of changes it does not undo yet are refused by name like any other.
enum class Kind { File, Directory, Key, Value, Count };

std::optional<Kind> KindOf(std::string_view key) {
  if (text::EqualsNoCase(key, "SharedFile") || text::EqualsNoCase(key, "SystemFile") ||
      text::EqualsNoCase(key, "PrivateFile"))
    return Kind::File;
  if (text::EqualsNoCase(key, "CreateDir")) return Kind::Directory;
  if (text::EqualsNoCase(key, "RegKey")) return Kind::Key;
  if (text::EqualsNoCase(key, "RegValue")) return Kind::Value;
  return std::nullopt;
}

long ParseNumber(const std::string& s, const char* option) {
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno != 0)
    throw UsageError(std::string(option) + " needs a number, not '" + s + "'");
  return n;
}

// One change of the log, as this run sees it.
struct Step {
  const support::LogAction* action = nullptr;
  Kind kind = Kind::File;
  std::vector<std::string> values;  // the data text's values (empty when it has another form)
  std::string countName;            // Count: the value name (the shared file's path)
  bool done = false;
};

class Remover {
 public:
  Remover(kernel::Machine& machine, platform::toolkit::Toolkit* questions, const RemovalOptions& options,
          const Reporter& report)
      : machine_(machine), questions_(questions), options_(options), report_(report) {}

  int Run();

 private:
  bool Ask(const std::string& question, bool& answered);
  void Kept(const std::string& why) {
    report_("kept: " + why);
    ++failures_;
  }
  void Note(const std::string& line) { report_(line); }

  void UndoFile(std::size_t index);
  void UndoDirectory(const Step& step);
  void UndoKey(const Step& step);
  void UndoValue(const Step& step);
  void UndoCount(const Step& step);

  std::optional<long> ReadCount(const std::string& valueName) const;
  void WriteCount(const std::string& valueName, long count);
  long ProjectedCount(const std::string& valueName, std::size_t after) const;
  std::vector<std::string> FindUninstallEntries(const fs::path& logHost) const;
  void RemoveUninstallEntry(const std::string& subKey);
  std::string AppName(const std::vector<std::string>& entries) const;
  bool KeyIsEmpty(registry::HKEY root, const std::string& path) const;
  std::string FileIdentity(const std::string& path) const {
    return text::ToLower(machine_.LongPath(path).value_or(path));
  }

  kernel::Machine& machine_;
  platform::toolkit::Toolkit* questions_;
  const RemovalOptions& options_;
  const Reporter& report_;
  const support::LogContents* log_ = nullptr;
  std::vector<Step> steps_;  // in the order they are undone
  int failures_ = 0;
  bool registryChanged_ = false;
};

bool Remover::Ask(const std::string& question, bool& answered) {
  answered = false;
  if (questions_ == nullptr) return false;
  try {
    const int answer =
        questions_->MsgBox(question, platform::toolkit::MB_YESNO | platform::toolkit::MB_ICONQUESTION, kTitle);
    answered = true;
    return answer == platform::toolkit::IDYES;
  } catch (const platform::toolkit::PromptUnanswered& e) {
    report_(std::string("unanswered: ") + e.what());
    return false;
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
  std::error_code ec;
  if (!fs::is_regular_file(logRes.host, ec)) {
    report_("the log '" + options_.logPath + "' is not a file");
    return kRefused;
  }

  support::LogContents log;
  try {
    log = support::LogReader::ReadFile(logRes.host.string());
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

  log_ = &log;
  std::set<std::string> unknown;
  for (const support::LogAction& a : log.actions)
    if (!KindOf(a.key)) unknown.insert(a.key);
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& k : unknown) names += (names.empty() ? "" : ", ") + k;
    report_("the log '" + options_.logPath + "' records changes this utility cannot undo (" + names +
            "); nothing was changed");
    return kRefused;
  }

  // Open actions were the last things going on, innermost last; then the committed ones, the last closed first.
  for (const support::LogAction& a : log.actions) {
    if (a.state == support::LogActionState::Aborted) continue;
    Step s;
    s.action = &a;
    s.kind = *KindOf(a.key);
    if (auto v = support::ParseActionData(a.data)) s.values = *v;
    if (s.kind == Kind::Value && s.values.size() == 2) {
      auto key = support::ParseFullKeyName(s.values[0]);
      if (key && key->root == registry::HKEY_LOCAL_MACHINE && text::EqualsNoCase(key->path, kSharedCountsKey)) {
        s.kind = Kind::Count;
        s.countName = s.values[1];
      }
    }
    steps_.push_back(std::move(s));
  }
  std::stable_sort(steps_.begin(), steps_.end(), [](const Step& x, const Step& y) {
    const int xc = x.action->closeLine == 0 ? std::numeric_limits<int>::max() : x.action->closeLine;
    const int yc = y.action->closeLine == 0 ? std::numeric_limits<int>::max() : y.action->closeLine;
    if (xc != yc) return xc > yc;
    return x.action->openLine > y.action->openLine;
  });

  const std::vector<std::string> entries = FindUninstallEntries(logRes.host);
  if (!options_.errorCode) {
    if (questions_ == nullptr) {
      report_("cannot ask whether to remove: no way to ask was given; nothing was changed");
      return kRefused;
    }
    bool answered = false;
    const bool yes =
        Ask("Are you sure you want to remove " + AppName(entries) + " and all of its components?", answered);
    if (!yes) {
      report_(answered ? "the removal was cancelled; nothing was changed"
                       : "the removal was not confirmed; nothing was changed");
      return answered ? kDeclined : kRefused;
    }
  }

  // The log goes first: it may lie in a directory the installation made, which is removed further on.
  fs::remove(logRes.host, ec);
  if (ec) Kept("the log '" + options_.logPath + "': " + ec.message());

  for (std::size_t i = 0; i < steps_.size(); ++i) {
    Step& s = steps_[i];
    const bool formed = s.kind == Kind::File || s.kind == Kind::Directory ? s.values.size() == 1 : s.values.size() == 2;
    if (!formed) {
      Kept(s.action->key + " " + s.action->data + " (line " + std::to_string(s.action->openLine) +
           "): the record does not say what was changed");
    } else {
      switch (s.kind) {
        case Kind::File:
          UndoFile(i);
          break;
        case Kind::Directory:
          UndoDirectory(s);
          break;
        case Kind::Key:
          UndoKey(s);
          break;
        case Kind::Value:
          UndoValue(s);
          break;
        case Kind::Count:
          UndoCount(s);
          break;
      }
    }
    s.done = true;
  }

  for (const std::string& entry : entries) RemoveUninstallEntry(entry);

  if (registryChanged_) {
    try {
      machine_.SaveRegistry();
    } catch (const std::exception& e) {
      report_(std::string("the registry could not be saved: ") + e.what());
      return kIncomplete;
    }
  }
  if (failures_ > 0) {
    report_("the removal is incomplete: what is listed as kept above is still on the machine");
    return kIncomplete;
  }
  report_("everything the log '" + options_.logPath + "' records was taken back");
  return kRemoved;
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
  const std::string identity = FileIdentity(path);
  const support::LogAction* first = nullptr;
  const support::LogAction* last = nullptr;
  for (const support::LogAction& other : log_->actions) {
    if (KindOf(other.key) != Kind::File) continue;
    const auto v = support::ParseActionData(other.data);
    if (!v || v->size() != 1 || FileIdentity(v->front()) != identity) continue;
    if (!first && other.Fact(support::kFactExisted)) first = &other;
    if (other.state == support::LogActionState::Committed && (!last || other.closeLine > last->closeLine))
      last = &other;
  }
  if (first && first->Fact(support::kFactExisted) == "1") {
    // An empty file that the installation was filling when it stopped goes back to empty.
    const auto emptyBefore = a.Fact(support::kFactEmptyBefore);
    if (a.state == support::LogActionState::Open && emptyBefore && first == &a) {
      if (support::EmptyAgain(r.host.string(), *emptyBefore)) {
        Note("emptied again, as it was before the installation: " + path);
      } else {
        Kept(path + ": it was empty before the installation, and cannot be emptied again");
      }
      return;
    }
    Note("left in place, it was there before the installation: " + path);
    return;
  }
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(r.host, ec))) {
    Kept(path + ": it is a directory now");
    return;
  }
  if (a.state == support::LogActionState::Committed) {
    const support::LogAction& stamped = last ? *last : a;
    const auto size = stamped.Fact(support::kFactSize);
    const auto modified = stamped.Fact(support::kFactModified);
    const auto now = support::StampOf(r.host.string());
    if (!size || !modified) {
      Kept(path + ": the log does not say what was installed, so a later change could not be told");
      return;
    }
    if (!now || now->size != *size || now->modified != *modified) {
      Kept(path + ": it has changed since it was installed");
      return;
    }
  }
  if (text::EqualsNoCase(a.key, "SharedFile")) {
    const std::string name = machine_.LongPath(path).value_or(path);
    const long users = ProjectedCount(name, index);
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
  fs::remove(r.host, ec);
  if (ec) Kept(path + ": " + ec.message());
}

void Remover::UndoDirectory(const Step& s) {
  const std::string& path = s.values[0];
  const kernel::Resolution r = machine_.Resolve(path, kernel::Existence::Existing);
  if (!r.ok()) {
    if (r.error != platform::ERROR_FILE_NOT_FOUND && r.error != platform::ERROR_PATH_NOT_FOUND)
      Kept(path + ": the path cannot be reached on this machine");
    return;
  }
  if (s.action->Fact(support::kFactExisted) == "1") return;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(r.host, ec))) {
    Kept(path + ": it is not a directory");
    return;
  }
  if (!fs::is_empty(r.host, ec) || ec) {
    Kept(path + ": the directory is not empty");
    return;
  }
  fs::remove(r.host, ec);
  if (ec) Kept(path + ": " + ec.message());
}

bool Remover::KeyIsEmpty(registry::HKEY root, const std::string& path) const {
  const auto subKeys = machine_.Reg().SubKeys(root, path);
  const auto values = machine_.Reg().Values(root, path);
  return subKeys && values && subKeys->empty() && values->empty();
}

void Remover::UndoKey(const Step& s) {
  const auto parent = support::ParseFullKeyName(s.values[0]);
  if (!parent) {
    Kept(s.values[0] + ": not a registry key name");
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
  std::size_t existing = 0;
  if (auto f = s.action->Fact(support::kFactExistingLevels)) existing = std::strtoul(f->c_str(), nullptr, 10);
  registry::Registry& reg = machine_.Reg();
  for (std::size_t n = levels.size(); n > existing; --n) {
    const std::string& key = levels[n - 1];
    registry::HKEY h = 0;
    if (reg.RegOpenKeyA(parent->root, key.c_str(), &h) != platform::ERROR_SUCCESS) continue;  // already gone
    reg.RegCloseKey(h);
    if (!KeyIsEmpty(parent->root, key)) {
      Kept(s.values[0] + "\\" + s.values[1] + ": the key is not empty");
      return;
    }
    if (reg.RegDeleteKeyA(parent->root, key.c_str()) != platform::ERROR_SUCCESS) {
      Kept(support::JoinKeyPath(s.values[0], key.substr(parent->path.size())) + ": the key cannot be deleted");
      return;
    }
    registryChanged_ = true;
  }
}

void Remover::UndoValue(const Step& s) {
  const auto keyName = support::ParseFullKeyName(s.values[0]);
  const std::string where = s.values[0] + " [" + s.values[1] + "]";
  if (!keyName) {
    Kept(where + ": not a registry key name");
    return;
  }
  const auto existed = s.action->Fact(support::kFactExisted);
  const bool open = s.action->state == support::LogActionState::Open;
  if (open && !existed) {
    Kept(where + ": the installation was stopped while writing it and the log does not say what it was before");
    return;
  }
  registry::Registry& reg = machine_.Reg();
  registry::HKEY h = 0;
  if (existed == "1") {
    const auto type = s.action->Fact(support::kFactType);
    const auto data = s.action->Fact(support::kFactData);
    const auto bytes = data ? support::ParseHexBytes(*data) : std::nullopt;
    if (!type || !bytes) {
      Kept(where + ": the log does not hold the value it had before");
      return;
    }
    if (reg.RegCreateKeyA(keyName->root, keyName->path.c_str(), &h) != platform::ERROR_SUCCESS) {
      Kept(where + ": the key cannot be opened to restore the value");
      return;
    }
    const LONG rc =
        reg.RegSetValueExA(h, s.values[1].c_str(), 0, static_cast<DWORD>(std::strtoul(type->c_str(), nullptr, 10)),
                           bytes->data(), static_cast<DWORD>(bytes->size()));
    reg.RegCloseKey(h);
    if (rc != platform::ERROR_SUCCESS) {
      Kept(where + ": the old value cannot be written back");
      return;
    }
    registryChanged_ = true;
    return;
  }
  if (reg.RegOpenKeyA(keyName->root, keyName->path.c_str(), &h) != platform::ERROR_SUCCESS) return;  // gone
  const LONG rc = reg.RegDeleteValueA(h, s.values[1].c_str());
  reg.RegCloseKey(h);
  if (rc == platform::ERROR_SUCCESS) {
    registryChanged_ = true;
  } else if (rc != platform::ERROR_FILE_NOT_FOUND) {
    Kept(where + ": the value cannot be deleted");
  }
}

std::optional<long> Remover::ReadCount(const std::string& valueName) const {
  const auto values = machine_.Reg().Values(registry::HKEY_LOCAL_MACHINE, kSharedCountsKey);
  if (!values) return std::nullopt;
  for (const registry::ValueInfo& v : *values) {
    if (!text::EqualsNoCase(v.name, valueName)) continue;
    if ((v.type == registry::REG_DWORD || v.type == registry::REG_BINARY) && v.data.size() == 4)
      return static_cast<long>(static_cast<DWORD>(v.data[0]) | static_cast<DWORD>(v.data[1]) << 8 |
                               static_cast<DWORD>(v.data[2]) << 16 | static_cast<DWORD>(v.data[3]) << 24);
    if (v.type == registry::REG_SZ) {
      std::string s(v.data.begin(), v.data.end());
      return std::strtol(s.c_str(), nullptr, 10);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void Remover::WriteCount(const std::string& valueName, long count) {
  registry::Registry& reg = machine_.Reg();
  registry::HKEY h = 0;
  if (reg.RegOpenKeyA(registry::HKEY_LOCAL_MACHINE, kSharedCountsKey, &h) != platform::ERROR_SUCCESS) return;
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
  if (rc != platform::ERROR_SUCCESS)
    Kept("the use count of " + valueName + " cannot be written");
  else
    registryChanged_ = true;
}

// The count of a shared file once this log's own counting of it that is still to be undone has been taken back:
// the number of other applications that use it.
long Remover::ProjectedCount(const std::string& valueName, std::size_t after) const {
  long count = ReadCount(valueName).value_or(0);
  for (std::size_t j = after + 1; j < steps_.size(); ++j) {
    const Step& s = steps_[j];
    if (s.kind != Kind::Count || !text::EqualsNoCase(s.countName, valueName)) continue;
    if (s.action->state == support::LogActionState::Committed) {
      --count;
    } else if (s.action->Fact(support::kFactExisted) == "0") {
      count = 0;
    } else if (auto data = s.action->Fact(support::kFactData)) {
      // The count as it was before the write that was going on.
      auto bytes = support::ParseHexBytes(*data);
      if (bytes && bytes->size() == 4)
        count = static_cast<long>((*bytes)[0] | (*bytes)[1] << 8 | (*bytes)[2] << 16 | (*bytes)[3] << 24);
    }
  }
  return count;
}

void Remover::UndoCount(const Step& s) {
  if (s.action->state == support::LogActionState::Open) {
    UndoValue(s);  // back to what it was before the write that was going on
    return;
  }
  const auto count = ReadCount(s.countName);
  if (!count) return;  // nothing counts it any more
  WriteCount(s.countName, *count - 1);
}

std::vector<std::string> Remover::FindUninstallEntries(const fs::path& logHost) const {
  std::vector<std::string> found;
  const auto subKeys = machine_.Reg().SubKeys(registry::HKEY_LOCAL_MACHINE, kUninstallKey);
  if (!subKeys) return found;
  std::error_code ec;
  for (const std::string& sub : *subKeys) {
    const auto values = machine_.Reg().Values(registry::HKEY_LOCAL_MACHINE, support::JoinKeyPath(kUninstallKey, sub));
    if (!values) continue;
    for (const registry::ValueInfo& v : *values) {
      if (!text::EqualsNoCase(v.name, "UninstallString") || v.type != registry::REG_SZ) continue;
      std::string line(v.data.begin(), v.data.end());
      if (auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
      const std::vector<std::string> args = kernel::SplitCommandLine(line);
      for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "-n") continue;
        const kernel::Resolution r = machine_.Resolve(args[i + 1], kernel::Existence::Existing);
        if (r.ok() && fs::equivalent(r.host, logHost, ec)) found.push_back(sub);
      }
    }
  }
  return found;
}

void Remover::RemoveUninstallEntry(const std::string& subKey) {
  const std::string path = support::JoinKeyPath(kUninstallKey, subKey);
  registry::Registry& reg = machine_.Reg();
  const auto children = reg.SubKeys(registry::HKEY_LOCAL_MACHINE, path);
  if (!children) return;
  if (!children->empty()) {
    Kept("the uninstall entry " + subKey + ": it has sub keys");
    return;
  }
  registry::HKEY h = 0;
  if (reg.RegOpenKeyA(registry::HKEY_LOCAL_MACHINE, path.c_str(), &h) == platform::ERROR_SUCCESS) {
    for (const registry::ValueInfo& v :
         reg.Values(registry::HKEY_LOCAL_MACHINE, path).value_or(std::vector<registry::ValueInfo>{}))
      reg.RegDeleteValueA(h, v.name.c_str());
    reg.RegCloseKey(h);
  }
  if (reg.RegDeleteKeyA(registry::HKEY_LOCAL_MACHINE, path.c_str()) == platform::ERROR_SUCCESS)
    registryChanged_ = true;
  else
    Kept("the uninstall entry " + subKey + ": it cannot be deleted");
}

std::string Remover::AppName(const std::vector<std::string>& entries) const {
  for (const std::string& sub : entries) {
    const auto values = machine_.Reg().Values(registry::HKEY_LOCAL_MACHINE, support::JoinKeyPath(kUninstallKey, sub));
    for (const registry::ValueInfo& v : values.value_or(std::vector<registry::ValueInfo>{})) {
      if (!text::EqualsNoCase(v.name, "DisplayName") || v.type != registry::REG_SZ) continue;
      std::string name(v.data.begin(), v.data.end());
      if (auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
      if (!name.empty()) return name;
    }
  }
  return "the application installed with the log '" + options_.logPath + "'";
}

}  // namespace

RemovalOptions ParseRemovalArguments(const std::vector<std::string>& arguments) {
  RemovalOptions o;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    auto value = [&](const char* option) -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(std::string(option) + " needs a value");
      return arguments[++i];
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "-n") {
      o.logPath = std::string(text::TrimBlanks(value("-n")));
    } else if (a == "-e") {
      const long code = ParseNumber(value("-e"), "-e");
      if (code < 0 || code > 32767) throw UsageError("-e needs an installer code, not " + std::to_string(code));
      o.errorCode = static_cast<int>(code);
    } else if (a == "-f") {
      o.force = true;
    } else if (a == "-w") {
      const long pid = ParseNumber(value("-w"), "-w");
      if (pid <= 0) throw UsageError("-w needs a process identifier, not " + std::to_string(pid));
      o.waitPid = pid;
    } else {
      throw UsageError("unknown argument '" + a + "'");
    }
  }
  if (!o.help && o.logPath.empty()) throw UsageError("name the installation log with -n");
  // Code 0 is the uninstall entry's "no error": the user's own removal.
  if (o.errorCode == 0) o.errorCode.reset();
  return o;
}

std::string RemovalUsage() {
  return "usage: qlremove -n LOG [-e CODE] [-f] [-w PID]\n"
         "Undoes the installation recorded in LOG, a Windows path of the prefix named by WINEPREFIX.\n"
         "  -n LOG   the installation log\n"
         "  -e CODE  the installation did not complete (1 failed, 2 abandoned, 3 left): remove without questions\n"
         "  -f       go on past a damaged log, undoing what is readable above the damage\n"
         "  -w PID   first wait until the process PID (the installer) has ended\n"
         "Without -e it asks before it starts and before it removes a shared file: in windows when there is a\n"
         "display, else from the response file named by ML_RESPONSE_FILE.\n"
         "Exit status: 0 removed, 1 some changes could not be undone (listed), 2 bad usage,\n"
         "3 nothing changed (the log cannot be used, or no way to ask), 4 nothing changed (you said no).\n";
}

int RunRemoval(kernel::Machine& machine, platform::toolkit::Toolkit* questions, const RemovalOptions& options,
               const Reporter& report) {
  Remover remover(machine, questions, options, report);
  return remover.Run();
}

int RemovalProgram(const std::vector<std::string>& arguments, const EnvironmentLookup& environment,
                   const Reporter& report) {
  RemovalOptions options;
  try {
    options = ParseRemovalArguments(arguments);
  } catch (const UsageError& e) {
    report(e.what());
    report(RemovalUsage());
    return kUsage;
  }
  if (options.help) {
    report(RemovalUsage());
    return kRemoved;
  }
  // The installer that started us must be gone before its log and hives are read.
  if (options.waitPid) kernel::HostProcess::WaitForPid(static_cast<pid_t>(*options.waitPid));

  kernel::MachineOptions machineOptions;
  machineOptions.environment = [&environment](std::string_view name) { return environment(name); };
  std::optional<kernel::Machine> machine;
  try {
    const auto prefix = environment("WINEPREFIX");
    machine.emplace(prefix && !prefix->empty() ? kernel::Machine::Open(*prefix, machineOptions)
                                               : kernel::Machine::OpenDefault(machineOptions));
  } catch (const std::exception& e) {
    report(e.what());
    return kRefused;
  }

  if (options.errorCode) return RunRemoval(*machine, nullptr, options, report);

  platform::toolkit::RunOptions run;
  try {
    run = platform::toolkit::ReadRunOptions(environment);
  } catch (const std::exception& e) {
    report(e.what());
    return kRefused;
  }
  if (!run.responseFile.empty()) {
    // The questions come from the response file; its transcript, if any, is the installer's and is left alone.
    run.transcriptFile.clear();
    std::optional<platform::toolkit::UnattendedRun> unattended;
    try {
      unattended.emplace(run);
    } catch (const std::exception& e) {
      report(e.what());
      return kRefused;
    }
    unattended->App().SetTitle(kTitle);
    return RunRemoval(*machine, &unattended->App(), options, report);
  }
#ifdef ML_HAVE_QT_TOOLKIT
  if (run.backend != "headless") {
    auto envLookup = [&environment](const char* name) -> std::optional<std::string> {
      auto v = environment(name);
      if (!v || v->empty()) return std::nullopt;
      return v;
    };
    if (auto backend = platform::toolkit::qt::CreateQtBackend("qlremove", {}, envLookup)) {
      platform::toolkit::Toolkit toolkit(*backend);
      toolkit.SetTitle(kTitle);
      return RunRemoval(*machine, &toolkit, options, report);
    }
  }
#endif
  report(
      "there is no display to ask on; to remove unattended, name a response file that answers the questions "
      "in ML_RESPONSE_FILE (see RESPONSES.md); nothing was changed");
  return kRefused;
}

}  // namespace tools::remove
