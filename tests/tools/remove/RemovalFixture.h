// Helpers of the removal tests: installations logged as the installer logs them, and qlremove run in-process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/support/ActionFacts.h"
#include "platform/support/LogWriter.h"
#include "remove/Removal.h"
#include "support/SetupHarness.h"

namespace removaltest {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using platform::support::ActionFacts;
using platform::support::LogWriter;
using testsupport::SetupHarness;
using tools::remove::RemovalOptions;

inline const char* const kLog = "C:\\windows\\MLTEST.LOG";
inline const char* const kCounts = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// The same key as kCounts with its root spelled out, for the log; registry calls take the root as
// a separate argument and kCounts as the path.
inline const char* const kCountsFull = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

inline std::string Q(std::string_view a) { return "\"" + std::string(a) + "\""; }
inline std::string Q2(std::string_view a, std::string_view b) { return Q(a) + ", " + Q(b); }

// An installation as the installer makes one: every change inside a logged action, with the facts the support
// library records around it.
class Install {
 public:
  // The harness is kept by reference and must outlive the installation. Logging is given the host
  // path, not the Windows one.
  explicit Install(SetupHarness& h, std::string logPath = kLog) : h_(h), facts_(h.machine), logPath_(logPath) {
    EXPECT_EQ(log_.EnableLogging(h.Host(logPath_).string()), 0);
  }
  // Before has to run ahead of the change, while the old state can still be seen, so a change goes
  // between Open and its Commit or Abort. A failed ASSERT here ends this helper, not the test that
  // calls it.
  void Open(std::string_view key, const std::string& data) {
    ASSERT_EQ(log_.NewAction(key, data, facts_.Before(key, data)), 0);
    facts_.Opened(key, data);
  }
  // The facts from Committing are gathered here, so the change must already be complete when this
  // is called.
  void Commit() { ASSERT_EQ(log_.CommitAction(facts_.Committing()), 0); }
  void Abort() {
    facts_.Aborting();
    ASSERT_EQ(log_.AbortAction(), 0);
  }
  void Dir(const std::string& path) {
    Open("CreateDir", Q(path));
    fs::create_directory(h_.Host(path));
    Commit();
  }
  // A shared file's count is raised inside the file's own action, so the log holds a RegValue
  // action nested in the file's and closed before it.
  void File(std::string_view key, const std::string& path, std::string_view contents, bool shared = false) {
    Open(key, Q(path));
    h_.WriteFile(path, contents);
    if (shared) Count(path);
    Commit();
  }
  // One more user of a shared file, logged as the installer logs it.
  void Count(const std::string& path) {
    // The key is made ahead of Open, so its creation is not part of the logged action. A path
    // without a count reads as 0 and gets 1; one at 2 gets 3.
    reg::Registry& r = h_.machine.Reg();
    reg::HKEY k = 0;
    ASSERT_EQ(r.RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, kCounts, &k), 0);
    const DWORDValue before = ReadCount(h_, path);
    Open("RegValue", Q2(kCountsFull, path));
    const platform::DWORD n = before + 1;
    r.RegSetValueExA(k, path.c_str(), 0, reg::REG_DWORD, reinterpret_cast<const platform::BYTE*>(&n), 4);
    r.RegCloseKey(k);
    Commit();
  }
  // The parent is given twice, with its root for the log and without it for the registry call;
  // both must name the same key.
  void Key(const std::string& parentFull, const std::string& parentPath, const std::string& sub) {
    Open("RegKey", Q2(parentFull, sub));
    reg::HKEY k = 0;
    ASSERT_EQ(h_.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, (parentPath + "\\" + sub).c_str(), &k), 0);
    h_.machine.Reg().RegCloseKey(k);
    Commit();
  }
  void Value(const std::string& keyFull, const std::string& keyPath, const std::string& name, const std::string& data) {
    Open("RegValue", Q2(keyFull, name));
    SetString(h_, keyPath, name, data);
    Commit();
  }
  void End() { log_.DisableLogging(); }

  using DWORDValue = platform::DWORD;
  // A missing key or name, or data that is not 4 bytes long, gives 0. The bytes are joined lowest
  // first: 03 01 00 00 is 3 + 256 = 259.
  static DWORDValue ReadCount(SetupHarness& h, const std::string& path) {
    for (const auto& v :
         h.machine.Reg().Values(reg::HKEY_LOCAL_MACHINE, kCounts).value_or(std::vector<reg::ValueInfo>{}))
      if (v.name == path && v.data.size() == 4)
        return v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<DWORDValue>(v.data[3]) << 24;
    return 0;
  }
  // Writes without logging; Value puts the action around it. The size counts the closing NUL, as
  // REG_SZ data does.
  static void SetString(SetupHarness& h, const std::string& keyPath, const std::string& name, const std::string& data) {
    reg::HKEY k = 0;
    ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, keyPath.c_str(), &k), 0);
    h.machine.Reg().RegSetValueExA(k, name.c_str(), 0, reg::REG_SZ,
                                   reinterpret_cast<const platform::BYTE*>(data.c_str()),
                                   static_cast<platform::DWORD>(data.size() + 1));
    h.machine.Reg().RegCloseKey(k);
  }
  LogWriter& Writer() { return log_; }

 private:
  SetupHarness& h_;
  LogWriter log_;
  ActionFacts facts_;
  std::string logPath_;
};

// A missing key and a missing value both give nullopt; KeyExists tells them apart. Names are
// compared with their case.
inline std::optional<reg::ValueInfo> ValueOf(SetupHarness& h, const std::string& keyPath, const std::string& name) {
  auto values = h.machine.Reg().Values(reg::HKEY_LOCAL_MACHINE, keyPath);
  if (!values) return std::nullopt;
  for (const auto& v : *values)
    if (v.name == name) return v;
  return std::nullopt;
}

inline bool KeyExists(SetupHarness& h, const std::string& keyPath) {
  return h.machine.Reg().SubKeys(reg::HKEY_LOCAL_MACHINE, keyPath).has_value();
}

struct Outcome {
  int status = -1;
  std::vector<std::string> lines;
  bool Mentions(std::string_view what) const {
    for (const auto& l : lines)
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
};

inline RemovalOptions Failed(std::string log = kLog) {
  RemovalOptions o;
  o.logPath = std::move(log);
  o.errorCode = 1;
  o.force = true;
  return o;
}

// Without ask, no toolkit is handed over. The lines RunRemoval reports are kept in the order they
// come, for Mentions to search.
inline Outcome Remove(SetupHarness& h, const RemovalOptions& o, bool ask = false) {
  Outcome out;
  out.status = tools::remove::RunRemoval(h.machine, ask ? &h.toolkit : nullptr, o,
                                         [&out](const std::string& l) { out.lines.push_back(l); });
  return out;
}

}  // namespace removaltest
