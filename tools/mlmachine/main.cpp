// mlmachine: inspect and edit a Wine prefix the way the installer sees it — drives, paths, the registry.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Environment.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Prefix.h"
#include "platform/registry/Registry.h"
#include "tools/mlmachine/RegText.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::registry;
using platform::LONG;
using tools::regtext::KeyPath;

// A raw string, so the backslashes in the key names and the \0 in the notes are printed as typed;
// in an ordinary literal that \0 would be a zero byte and cut the text short when it is streamed.
constexpr const char* kUsage = R"(usage: mlmachine [--prefix DIR] [--native] COMMAND [ARGS]

Inspects and edits a Wine prefix as the installer sees it. The prefix is DIR, else $WINEPREFIX, else ~/.wine.

commands:
  init [DIR]                         create a minimal prefix (DIR, or the prefix chosen above) unless one exists
  drives                             list the drives: letter, type, host directory
  path WINPATH                       the host path a Windows path resolves to, and its short and long forms
  reg query KEY [VALUE]              show a key's values and sub keys, or one value
  reg set KEY VALUE TYPE DATA        write a value; TYPE is REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY or
                                     REG_MULTI_SZ; VALUE "" or @ is the default value
  reg delete KEY [VALUE]             delete a value, or a key with everything below it

KEY is written as HKLM\Software\..., HKCU\..., HKCR\..., HKU\... (or with the long root names). Registry commands
see the 32-bit view of a win64 prefix, as the installed software does; --native shows the 64-bit one.
REG_DWORD data is decimal or 0x hex; REG_BINARY data is hex bytes; REG_MULTI_SZ items are separated by \0.

exit status: 0 done, 1 not found (query or delete of something missing), 2 bad usage or input, 3 the prefix could
not be opened or written.
)";

// Unscoped, so the values pass as plain int to Fail and out of main. kUsage_ is the status, kUsage
// the help text. kPrefix also covers registry calls that fail for other reasons than a missing key
// or value.
enum Exit { kOk = 0, kNotFound = 1, kUsage_ = 2, kPrefix = 3 };

// Ends the process at once, from any depth: std::exit throws nothing, so no catch block around a
// caller sees it and the code given here is the exit status. Destructors of local objects do not
// run either, so whatever must be closed or saved has to be done before the call. Being noreturn,
// it lets functions end on it without a return value.
[[noreturn]] void Fail(int code, const std::string& message) {
  std::cerr << "mlmachine: " << message << "\n";
  std::exit(code);
}

// WINEPREFIX, else ~/.wine, as Wine itself chooses.
fs::path DefaultPrefix(const platform::EnvironmentLookup& environment) {
  if (auto prefix = environment("WINEPREFIX"); prefix && !prefix->empty()) return *prefix;
  if (auto home = environment("HOME"); home && !home->empty()) return fs::path(*home) / ".wine";
  Fail(kPrefix, "neither WINEPREFIX nor HOME is set; name the prefix with --prefix");
}

KeyPath ParseKey(const std::string& text) {
  auto key = tools::regtext::ParseKeyPath(text);
  if (!key) Fail(kUsage_, "'" + text + "' is not a registry key (write it as HKLM\\Software\\...)");
  return *key;
}

// The default value has an empty name and gets a label here. The commands take @ or an empty
// argument for it, not this label.
void PrintValue(const ValueInfo& v) {
  std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << tools::regtext::TypeName(v.type) << "    "
            << tools::regtext::FormatData(v.type, v.data) << "\n";
}

// Prints nothing until the key, and the value if one was asked for, is known to exist, so a query
// that finds nothing leaves standard output empty.
int RegQuery(Registry& reg, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) Fail(kUsage_, "reg query takes KEY [VALUE]");
  KeyPath key = ParseKey(args[0]);
  auto values = reg.Values(key.root, key.path);
  if (!values) Fail(kNotFound, "no key " + tools::regtext::FullName(key));
  if (args.size() == 2) {
    std::string name = args[1] == "@" ? std::string() : args[1];
    for (const auto& v : *values) {
      if (platform::text::EqualsNoCase(v.name, name)) {
        std::cout << tools::regtext::FullName(key) << "\n";
        PrintValue(v);
        return kOk;
      }
    }
    Fail(kNotFound, "no value '" + args[1] + "' in " + tools::regtext::FullName(key));
  }
  std::cout << tools::regtext::FullName(key) << "\n";
  for (const auto& v : *values) PrintValue(v);
  auto subKeys = reg.SubKeys(key.root, key.path);
  if (subKeys && !subKeys->empty()) {
    std::cout << "\n";
    for (const auto& s : *subKeys) std::cout << tools::regtext::FullName(key) << "\\" << s << "\n";
  }
  return kOk;
}

// With create false a missing key ends the program with status 1; with create true it is made if
// need be. Other errors give status 3, so a handle that is returned is open, and the caller must
// close it with RegCloseKey.
HKEY OpenForWrite(Registry& reg, const KeyPath& key, bool create) {
  HKEY h = 0;
  LONG rc =
      create ? reg.RegCreateKeyA(key.root, key.path.c_str(), &h) : reg.RegOpenKeyA(key.root, key.path.c_str(), &h);
  if (rc == platform::ERROR_FILE_NOT_FOUND) Fail(kNotFound, "no key " + tools::regtext::FullName(key));
  if (rc != platform::ERROR_SUCCESS)
    Fail(kPrefix, "cannot open " + tools::regtext::FullName(key) + " (error " + std::to_string(rc) + ")");
  return h;
}

// Turns a failed save into status 3 with its reason. RegSet and RegDelete call this last, after
// their changes have succeeded, so a run that fails halfway does not reach it.
void Save(Registry& reg) {
  try {
    reg.Save();
  } catch (const std::exception& e) {
    Fail(kPrefix, std::string("cannot save the registry: ") + e.what());
  }
}

int RegSet(Registry& reg, const std::vector<std::string>& args) {
  if (args.size() != 4) Fail(kUsage_, "reg set takes KEY VALUE TYPE DATA");
  // All that was typed is checked before OpenForWrite, which creates the key: a bad type or bad
  // data must not leave a new empty key behind.
  KeyPath key = ParseKey(args[0]);
  std::string name = args[1] == "@" ? std::string() : args[1];
  auto type = tools::regtext::ParseType(args[2]);
  // ParseType knows more types than this command writes, REG_QWORD and REG_LINK among them, so a
  // known name is not enough.
  if (!type ||
      (*type != REG_SZ && *type != REG_EXPAND_SZ && *type != REG_DWORD && *type != REG_BINARY && *type != REG_MULTI_SZ))
    Fail(kUsage_, "'" + args[2] + "' is not one of REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ");
  auto data = tools::regtext::ParseData(*type, args[3]);
  if (!data) Fail(kUsage_, "'" + args[3] + "' is not valid data for " + args[2]);
  HKEY h = OpenForWrite(reg, key, true);
  LONG rc = reg.RegSetValueExA(h, name.c_str(), 0, *type, data->data(), static_cast<platform::DWORD>(data->size()));
  // Closed before the result is tested, since Fail would not come back to do it.
  reg.RegCloseKey(h);
  if (rc != platform::ERROR_SUCCESS) Fail(kPrefix, "cannot write the value (error " + std::to_string(rc) + ")");
  Save(reg);
  return kOk;
}

// Deletes a key's sub keys depth first, then the key: RegDeleteKeyA refuses keys that still have sub keys.
LONG DeleteTree(Registry& reg, HKEY parent, const std::string& path) {
  HKEY h = 0;
  LONG rc = reg.RegOpenKeyA(parent, path.c_str(), &h);
  if (rc != platform::ERROR_SUCCESS) return rc;
  char name[512];
  // Index 0 every time, because deleting a sub key moves the next one into its place. With sub
  // keys B and C, the first turn removes B, the second finds C at 0, and the third finds nothing
  // and ends the loop.
  while (reg.RegEnumKeyA(h, 0, name, sizeof name) == platform::ERROR_SUCCESS) {
    rc = DeleteTree(reg, h, name);
    // Without this, a sub key that cannot be deleted would stay at index 0 and be tried forever.
    if (rc != platform::ERROR_SUCCESS) break;
  }
  reg.RegCloseKey(h);
  if (rc != platform::ERROR_SUCCESS) return rc;
  return reg.RegDeleteKeyA(parent, path.c_str());
}

int RegDelete(Registry& reg, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) Fail(kUsage_, "reg delete takes KEY [VALUE]");
  KeyPath key = ParseKey(args[0]);
  if (args.size() == 2) {
    std::string name = args[1] == "@" ? std::string() : args[1];
    HKEY h = OpenForWrite(reg, key, false);
    LONG rc = reg.RegDeleteValueA(h, name.c_str());
    reg.RegCloseKey(h);
    if (rc == platform::ERROR_FILE_NOT_FOUND)
      Fail(kNotFound, "no value '" + args[1] + "' in " + tools::regtext::FullName(key));
    if (rc != platform::ERROR_SUCCESS) Fail(kPrefix, "cannot delete the value (error " + std::to_string(rc) + ")");
  } else {
    // An empty path names the root itself; without this test DeleteTree would be handed a whole
    // root such as HKLM.
    if (key.path.empty()) Fail(kUsage_, "a root key cannot be deleted");
    LONG rc = DeleteTree(reg, key.root, key.path);
    if (rc == platform::ERROR_FILE_NOT_FOUND) Fail(kNotFound, "no key " + tools::regtext::FullName(key));
    if (rc != platform::ERROR_SUCCESS) Fail(kPrefix, "cannot delete the key (error " + std::to_string(rc) + ")");
  }
  Save(reg);
  return kOk;
}

// An existing prefix is a success too, told apart only by the wording, so init can be repeated.
int Init(const fs::path& prefixDir) {
  try {
    bool made = platform::kernel::CreatePrefix(prefixDir);
    std::cout << (made ? "created prefix " : "prefix exists: ") << prefixDir.string() << "\n";
    return kOk;
  } catch (const std::exception& e) {
    Fail(kPrefix, std::string("cannot create the prefix ") + prefixDir.string() + ": " + e.what());
  }
}

const char* DriveTypeName(platform::UINT type) {
  switch (type) {
    case platform::kernel::DRIVE_REMOVABLE:
      return "removable";
    case platform::kernel::DRIVE_FIXED:
      return "fixed";
    case platform::kernel::DRIVE_REMOTE:
      return "network";
    case platform::kernel::DRIVE_CDROM:
      return "cdrom";
    case platform::kernel::DRIVE_RAMDISK:
      return "ramdisk";
    case platform::kernel::DRIVE_NO_ROOT_DIR:
      return "no root";
    default:
      return "unknown";
  }
}

int Drives(platform::kernel::Machine& machine) {
  for (const auto& d : machine.ListDrives())
    std::cout << d.letter << ":  " << DriveTypeName(d.type) << "\t" << d.hostRoot.string() << "\n";
  return kOk;
}

int Path(platform::kernel::Machine& machine, const std::vector<std::string>& args) {
  if (args.size() != 1) Fail(kUsage_, "path takes one Windows path");
  auto full = machine.FullPathName(args[0]);
  // Two failures are kept apart: text that is no Windows path is bad input, status 2, while a
  // valid path that leads to no host path is not found, status 1.
  if (!full) Fail(kUsage_, "'" + args[0] + "' is not a valid Windows path");
  // Existence::Any lets a path with nothing at its end resolve, so the command can show where it
  // would be; that still exits with 0.
  auto r = machine.Resolve(*full, platform::kernel::Existence::Any);
  if (!r.ok())
    Fail(kNotFound, "'" + *full + "' does not resolve to a host path (error " + std::to_string(r.error) + ")");
  std::cout << "windows: " << *full << "\n";
  std::cout << "host:    " << r.host.string() << (r.exists ? "" : "  (does not exist)") << "\n";
  if (r.exists) {
    if (auto s = machine.ShortPath(*full)) std::cout << "short:   " << *s << "\n";
    if (auto l = machine.LongPath(*full)) std::cout << "long:    " << *l << "\n";
  }
  return kOk;
}

// init comes first because its prefix need not exist yet. The command's name is then checked
// before the prefix, so a misspelt command gives status 2 even where there is no prefix.
int Run(const std::string& command, const std::vector<std::string>& args, const fs::path& prefixDir, bool native) {
  if (command == "init") {
    if (args.size() > 1) Fail(kUsage_, "init takes at most one directory");
    return Init(args.empty() ? prefixDir : fs::path(args[0]));
  }
  if (command != "drives" && command != "path" && command != "reg")
    Fail(kUsage_, "unknown command '" + command + "' (see mlmachine --help)");
  if (!platform::kernel::IsPrefix(prefixDir))
    Fail(kPrefix, prefixDir.string() + " is not a Wine prefix (make one with: mlmachine init)");
  if (command == "reg" && !args.empty() && args[0] == "query") {
    // A query needs no machine, only the registry, and of that only the hive its key lives in: HKLM and HKCR are
    // system.reg, HKCU user.reg, HKU\.Default userdef.reg (a link into another hive reads that one too). The hive
    // is still read whole, and every key of it made: the file has no index, a key's sub keys may stand anywhere
    // after it (nothing obliges a hive edited by hand or by another tool to keep Wine's order), the path may turn
    // at Wow6432Node or at a link whose target is known only once its key is read, and a damaged line anywhere in
    // the hive refuses it here as everywhere else. A prefix in Wine's use is refused as the machine refuses it.
    const fs::path dir = fs::absolute(prefixDir).lexically_normal();
    // With a server running, the query drops through to Machine::Open below and is treated there
    // like the other commands.
    if (!platform::kernel::IsServerRunning(dir)) {
      Registry reg = Registry::Open(dir);
      // The view must be set before RegQuery looks up the key, as it decides where HKLM\Software
      // leads in a win64 prefix.
      if (native) reg.SetView(View::Native);
      try {
        return RegQuery(reg, std::vector<std::string>(args.begin() + 1, args.end()));
      } catch (const std::exception& e) {
        Fail(kPrefix, e.what());
      }
    }
  }
  // An optional, so that the opening can stand inside the try block while the machine lives on
  // after it for the commands below.
  std::optional<platform::kernel::Machine> machine;
  try {
    machine.emplace(platform::kernel::Machine::Open(prefixDir));
  } catch (const std::exception& e) {
    Fail(kPrefix, e.what());
  }
  if (command == "drives") return Drives(*machine);
  if (command == "path") return Path(*machine, args);
  Registry& reg = machine->Reg();
  if (native) reg.SetView(View::Native);
  if (args.empty()) Fail(kUsage_, "reg takes query, set or delete");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "query") return RegQuery(reg, rest);
  if (args[0] == "set") return RegSet(reg, rest);
  if (args[0] == "delete") return RegDelete(reg, rest);
  Fail(kUsage_, "unknown reg command '" + args[0] + "' (query, set or delete)");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<fs::path> prefix;
  bool native = false;
  std::size_t i = 0;
  // Options are read only before the command; the first argument that is none ends the loop, and
  // what follows the command goes to it untouched. So in reg query KEY --native the last word is
  // taken as a value name.
  for (; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return kOk;
    } else if (args[i] == "--prefix") {
      if (i + 1 >= args.size()) Fail(kUsage_, "--prefix needs a directory");
      prefix = args[++i];
    } else if (args[i].rfind("--prefix=", 0) == 0) {
      prefix = args[i].substr(9);
    } else if (args[i] == "--native") {
      native = true;
    } else if (args[i].rfind("--", 0) == 0) {
      Fail(kUsage_, "unknown option " + args[i] + " (see mlmachine --help)");
    } else {
      break;
    }
  }
  if (i >= args.size()) {
    std::cerr << kUsage;
    return kUsage_;
  }
  std::string command = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
  // DefaultPrefix is called only when --prefix is absent, as it ends the program when neither
  // variable is set.
  return Run(command, rest, prefix ? *prefix : DefaultPrefix(platform::HostEnvironment()), native);
}
