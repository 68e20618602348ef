/*
 * Takes a snapshot of the parts of a Wine prefix that a preparation changes, and undoes those
 * changes once the installer is done. NoteBeforePreparing fills a Leftovers and has to run before
 * a drive is mapped or SETUP.LST copied; GiveBack compares it with the prefix as it then stands
 * and saves the registry last. WriteRunNote and ReadRunNote turn the same snapshot into text and
 * back, so that it can outlive the process in the prefix lock's note. GiveBackAtEnd joins the two:
 * its destructor calls GiveBack, then cuts the note down to its log line.
 */
#include "setup/Leftovers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/kernel/PrefixLock.h"
#include "platform/support/LogWriter.h"
#include "remove/Removal.h"

namespace tools::setup {

namespace fs = std::filesystem;
namespace kernel = platform::kernel;
namespace registry = platform::registry;

namespace {

const char* const kDrivesKey = "Software\\Wine\\Drives";
const char* const kWineKey = "Software\\Wine";
const char* const kSharedCountsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char* const kSharedCountsName = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// 'D' gives "d:". NoteBeforePreparing lower-cases its map keys too, and the exact lookup in
// GiveBackDrive depends on both agreeing.
std::string DriveValueName(char letter) { return platform::text::ToLower(std::string(1, letter)) + ":"; }

bool KeyExists(registry::Registry& reg, const char* path) {
  registry::HKEY h = 0;
  if (reg.RegOpenKeyA(registry::HKEY_LOCAL_MACHINE, path, &h) != platform::ERROR_SUCCESS) return false;
  reg.RegCloseKey(h);
  return true;
}

// If either listing has no value the answer is false, so a key that cannot be listed is not taken
// for an empty one and deleted.
bool KeyIsEmpty(const registry::Registry& reg, const char* path) {
  const auto keys = reg.SubKeys(registry::HKEY_LOCAL_MACHINE, path);
  const auto values = reg.Values(registry::HKEY_LOCAL_MACHINE, path);
  return keys && values && keys->empty() && values->empty();
}

// The Wine\Drives key is the host's, seen in the native view only.
template <typename F>
auto InNativeView(registry::Registry& reg, F&& f) {
  // The guard is destroyed only after f has returned, so the registry calls inside f are made
  // while it is in force.
  registry::ScopedView native(reg, registry::View::Native);
  return f();
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Inserting an empty buffer sets failbit on out, yet out.str() still returns an empty string, so
  // an empty file stays distinct from one that could not be opened.
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The log an uninstall entry's command names after its -n.
std::optional<std::string> LogOfEntry(const registry::Registry& reg, const std::string& entry) {
  const auto values = reg.Values(registry::HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\" + entry);
  if (!values) return std::nullopt;
  for (const registry::ValueInfo& v : *values) {
    if (!platform::text::EqualsNoCase(v.name, "UninstallString") || v.type != registry::REG_SZ) continue;
    std::string command(v.data.begin(), v.data.end());
    // The match is four characters long, and the text after it up to the next quote is the path:
    // -n "C:\a.log" gives C:\a.log. What follows the closing quote, such as a terminating NUL in
    // the value's data, is left out.
    const std::size_t start = command.find("-n \"");
    if (start == std::string::npos) return std::nullopt;
    const std::size_t end = command.find('"', start + 4);
    if (end == std::string::npos) return std::nullopt;
    return command.substr(start + 4, end - start - 4);
  }
  return std::nullopt;
}

void GiveBackDrive(kernel::Machine& machine, const Leftovers& before, char letter) {
  machine.UnmapDrive(letter);
  registry::Registry& reg = machine.Reg();
  InNativeView(reg, [&] {
    // A value the letter had without a link (a drive Wine knew of once) comes back as it was.
    if (const auto old = before.driveValuesBefore.find(DriveValueName(letter)); old != before.driveValuesBefore.end()) {
      registry::HKEY h = 0;
      if (reg.RegCreateKeyA(registry::HKEY_LOCAL_MACHINE, kDrivesKey, &h) == platform::ERROR_SUCCESS) {
        reg.RegSetValueExA(h, old->first.c_str(), 0, registry::REG_SZ, old->second.data(),
                           static_cast<platform::DWORD>(old->second.size()));
        reg.RegCloseKey(h);
      }
    } else if (!before.drivesKeyExisted && KeyExists(reg, kDrivesKey) && KeyIsEmpty(reg, kDrivesKey)) {
      reg.RegDeleteKeyA(registry::HKEY_LOCAL_MACHINE, kDrivesKey);
      // Drives is a subkey of Wine, so Wine can test as empty only after Drives has been deleted.
      if (!before.wineKeyExisted && KeyExists(reg, kWineKey) && KeyIsEmpty(reg, kWineKey))
        reg.RegDeleteKeyA(registry::HKEY_LOCAL_MACHINE, kWineKey);
    }
    return 0;
  });
}

void GiveBackSetupList(kernel::Machine& machine, const Leftovers& before,
                       const std::function<void(const std::string&)>& report) {
  // ParentExists, because SETUP.LST itself may be gone by now and still has to get a host path to
  // be written to.
  const fs::path list = machine.HostPath(machine.WindowsDirectory() + "\\SETUP.LST", kernel::Existence::ParentExists);
  std::error_code ec;
  if (before.setupListBefore) {
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << *before.setupListBefore;
    // Flushing before the test lets one check cover a failed open, a failed write and a full disk.
    if (!out.flush()) report("cannot put back the earlier " + list.string());
  } else if (!fs::remove(list, ec) && ec) {
    // remove also returns false, but with no error code, when the file is already gone; that case
    // is not reported.
    report("cannot remove " + list.string() + ": " + ec.message());
  }
}

// The shared-file counts' key, made by the installer when missing and not logged.
void TakeCareOfSharedCounts(kernel::Machine& machine, const Leftovers& before,
                            const std::function<void(const std::string&)>& report) {
  registry::Registry& reg = machine.Reg();
  if (before.sharedCountsExisted || !KeyExists(reg, kSharedCountsKey)) return;
  bool noted = false;
  for (const std::string& entry :
       reg.SubKeys(registry::HKEY_LOCAL_MACHINE, kUninstallKey).value_or(std::vector<std::string>{})) {
    // Entries that were there before the run belong to other installations, whose logs must not
    // claim the key.
    if (before.uninstallEntriesBefore.count(platform::text::ToLower(entry)) != 0) continue;
    const auto log = LogOfEntry(reg, entry);
    if (!log) continue;
    const kernel::Resolution r = machine.Resolve(*log, kernel::Existence::Existing);
    platform::support::LogWriter writer;
    if (!r.ok() || writer.EnableLogging(r.host.string()) != platform::ERROR_SUCCESS ||
        writer.LogNote(std::string(remove::kKeyMadeNote) + kSharedCountsName) != platform::ERROR_SUCCESS) {
      report("cannot note in the log " + *log + " that the installation made the key " + kSharedCountsName +
             "; its removal will leave it");
      continue;
    }
    // Set only once a note is written. While it stays false the key may be deleted below, but not
    // if it holds a count.
    noted = true;
  }
  // No installation to remove later: what the installer did is taken back already, the key with it when empty.
  if (!noted && KeyIsEmpty(reg, kSharedCountsKey)) reg.RegDeleteKeyA(registry::HKEY_LOCAL_MACHINE, kSharedCountsKey);
}

}  // namespace

Leftovers NoteBeforePreparing(kernel::Machine& machine) {
  Leftovers before;
  registry::Registry& reg = machine.Reg();
  InNativeView(reg, [&] {
    before.drivesKeyExisted = KeyExists(reg, kDrivesKey);
    before.wineKeyExisted = KeyExists(reg, kWineKey);
    // Only text values are kept, since GiveBackDrive writes them back as REG_SZ; a listing without
    // a value counts as empty.
    for (const registry::ValueInfo& v :
         reg.Values(registry::HKEY_LOCAL_MACHINE, kDrivesKey).value_or(std::vector<registry::ValueInfo>{}))
      if (v.type == registry::REG_SZ) before.driveValuesBefore[platform::text::ToLower(v.name)] = v.data;
    return 0;
  });
  before.sharedCountsExisted = KeyExists(reg, kSharedCountsKey);
  for (const std::string& entry :
       reg.SubKeys(registry::HKEY_LOCAL_MACHINE, kUninstallKey).value_or(std::vector<std::string>{}))
    before.uninstallEntriesBefore.insert(platform::text::ToLower(entry));
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (machine.DriveRoot(letter)) before.linkedLetters += letter;
  const kernel::Resolution list = machine.Resolve(machine.WindowsDirectory() + "\\SETUP.LST");
  if (list.ok() && list.exists) before.setupListBefore = ReadFile(list.host);
  return before;
}

void GiveBack(kernel::Machine& machine, const Leftovers& before, char mappedDrive,
              const std::function<void(const std::string&)>& report) {
  // A mappedDrive of 0 means this run gave out no letter, so the drives are left alone; SETUP.LST
  // and the shared counts are handled either way.
  if (mappedDrive) GiveBackDrive(machine, before, mappedDrive);
  GiveBackSetupList(machine, before, report);
  TakeCareOfSharedCounts(machine, before, report);
  try {
    machine.SaveRegistry();
  } catch (const std::exception& e) {
    report(std::string("cannot give back the media's drive letter: ") + e.what());
  }
}

namespace {

// Writes two digits per byte, high half first: "d:" becomes 643a. The loop variable is unsigned
// because a negative char would index outside the table.
std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Accepts what Hex writes, an even number of lower-case digits: 64 gives 6 * 16 + 4 = 100, the
// letter d. Empty text gives an empty string and not a failure, so an empty SETUP.LST survives the
// note.
std::optional<std::string> Unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

// The log goes first and unencoded, so it must hold no line break. Names and contents are written
// in hex because a blank or line break in them would be taken for the end of a field or line.
std::string WriteRunNote(const RunNote& note) {
  std::string text = note.log;
  if (!note.before) return text;
  const Leftovers& b = *note.before;
  text += "\nmapped " + std::string(1, note.mappedDrive ? note.mappedDrive : '-');
  text += "\ndrives-key " + std::string(b.drivesKeyExisted ? "1" : "0");
  text += "\nwine-key " + std::string(b.wineKeyExisted ? "1" : "0");
  text += "\nshared-counts " + std::string(b.sharedCountsExisted ? "1" : "0");
  text += "\nlinked " + (b.linkedLetters.empty() ? std::string("-") : b.linkedLetters);
  for (const auto& [name, data] : b.driveValuesBefore)
    text += "\ndrive-value " + Hex(name) + " " + Hex(std::string(data.begin(), data.end()));
  for (const std::string& entry : b.uninstallEntriesBefore) text += "\nentry " + Hex(entry);
  if (b.setupListBefore) text += "\nsetup-list " + Hex(*b.setupListBefore);
  return text;
}

RunNote ReadRunNote(const std::string& text) {
  RunNote note;
  std::istringstream in(text);
  std::getline(in, note.log);
  Leftovers b;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string word = line.substr(0, blank);
    const std::string rest = line.substr(blank + 1);
    if (word == "mapped") {
      any = true;
      // The '-' written for no drive lies outside A to Z and so reads back as 0.
      note.mappedDrive = rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z' ? rest[0] : 0;
    } else if (word == "drives-key") {
      // Anything but 0 counts as existed, like the field's default: in doubt the key is taken to
      // be older than the run and is not deleted.
      b.drivesKeyExisted = rest != "0";
    } else if (word == "wine-key") {
      b.wineKeyExisted = rest != "0";
    } else if (word == "shared-counts") {
      b.sharedCountsExisted = rest != "0";
    } else if (word == "linked") {
      b.linkedLetters = rest == "-" ? std::string() : rest;
    } else if (word == "drive-value") {
      const std::size_t second = rest.find(' ');
      if (second == std::string::npos) continue;
      const auto name = Unhex(std::string_view(rest).substr(0, second));
      const auto data = Unhex(std::string_view(rest).substr(second + 1));
      if (name && data) b.driveValuesBefore[*name] = std::vector<platform::BYTE>(data->begin(), data->end());
    } else if (word == "entry") {
      if (const auto entry = Unhex(rest)) b.uninstallEntriesBefore.insert(*entry);
    } else if (word == "setup-list") {
      b.setupListBefore = Unhex(rest);
    }
  }
  // Only a "mapped" line sets the flag, and WriteRunNote writes one with each snapshot. Without it
  // the other fields are dropped and before stays empty.
  if (any) note.before = std::move(b);
  return note;
}

// Tries D to Y, leaving out A, B, C and Z, and returns the first new letter: with C and D linked
// before and C, D and E now, it gives E.
char MappedSince(const kernel::Machine& machine, const Leftovers& before) {
  for (char letter = 'D'; letter <= 'Y'; ++letter)
    if (before.linkedLetters.find(letter) == std::string::npos && machine.DriveRoot(letter)) return letter;
  return 0;
}

// The lock is held by reference and must outlive this object, whose destructor still reads and
// writes its note.
GiveBackAtEnd::GiveBackAtEnd(fs::path prefix, Leftovers before, char mappedDrive, const kernel::PrefixLock& lock,
                             std::function<void(const std::string&)> report)
    : prefix_(std::move(prefix)),
      before_(std::move(before)),
      mappedDrive_(mappedDrive),
      lock_(lock),
      report_(std::move(report)) {}

GiveBackAtEnd::~GiveBackAtEnd() {
  // Waits at most 300 times 100 ms, about 30 seconds, then goes on even if the server still runs.
  // The try surrounds it all because an exception leaving a destructor would end the program.
  try {
    // A program the installer ran through Wine may leave its server behind for a few seconds.
    for (int i = 0; i < 300 && kernel::IsServerRunning(prefix_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kernel::Machine machine = kernel::Machine::Open(prefix_);
    GiveBack(machine, before_, mappedDrive_, report_);
    // Comes after GiveBack, so that a run killed in between still leaves its full note. Keeping
    // the log line preserves an installation that has yet to be taken back.
    lock_.WriteNote(ReadRunNote(lock_.Note()).log);
  } catch (const std::exception& e) {
    report_(std::string("cannot give back the media's drive letter and SETUP.LST: ") + e.what());
  }
}

}  // namespace tools::setup
