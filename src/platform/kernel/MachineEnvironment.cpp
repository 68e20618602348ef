// Environment: the Windows environment of the prefix (HKLM and HKCU, %VAR% expanded) over the process's own.

#include "platform/base/Text.h"
#include "platform/kernel/MachineImpl.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// Answers variable lookups from a map that WindowsEnvironment builds anew whenever one is needed,
// so the next lookup sees a registry change without any invalidation. Fixed defaults go in first,
// then machine-wide registry values, then the user's, a later entry replacing an earlier one of
// the same name. Keys are upper case, so a name must be upper-cased before it is searched for.
// EnvironmentVariable alone also asks the process's own environment: first for TMP and TEMP,
// otherwise only when the map lacks the name.
bool IsWindowsStyleValue(std::string_view v) {
  return (v.size() >= 2 && IsLetter(v[0]) && v[1] == ':') || IsUncText(v);
}

std::string UpperKey(std::string_view name) { return text::ToUpper(name); }

}  // namespace

std::map<std::string, std::string> Machine::Impl::WindowsEnvironment() const {
  std::map<std::string, std::string> env;  // upper-case names
  auto set = [&](std::string_view n, std::string v) { env[UpperKey(n)] = std::move(v); };
  std::string profile =
      Native([&] {
        return QueryString(HKEY_LOCAL_MACHINE,
                           "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-0-0-0-1000",
                           "ProfileImagePath");
      }).value_or("C:\\users\\" + user);
  set("SystemDrive", "C:");
  set("SystemRoot", "C:\\windows");
  set("windir", "C:\\windows");
  set("USERNAME", user);
  set("USERPROFILE", profile);
  set("HOMEDRIVE", "C:");
  set("HOMEPATH", profile.size() > 2 ? profile.substr(2) : "\\");
  set("ALLUSERSPROFILE", "C:\\ProgramData");
  set("ProgramData", "C:\\ProgramData");
  set("PUBLIC", "C:\\users\\Public");
  set("APPDATA", profile + "\\AppData\\Roaming");
  set("LOCALAPPDATA", profile + "\\AppData\\Local");
  // Read in the registry's current view, not through Native as the profile path is; the fallback
  // for a 64-bit prefix is accordingly the x86 directory.
  std::string programFiles =
      QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir")
          .value_or(reg.Architecture() == Arch::Win64 ? "C:\\Program Files (x86)" : "C:\\Program Files");
  set("ProgramFiles", programFiles);
  set("CommonProgramFiles",
      QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir")
          .value_or(programFiles + "\\Common Files"));
  // Each value is expanded against the map as filled so far, so it can refer to defaults and
  // earlier values but not to later ones. A missing key adds nothing.
  auto addKey = [&](HKEY root, const char* path) {
    auto values = reg.Values(root, path);
    if (!values) return;
    for (const ValueInfo& v : *values) {
      if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) continue;
      std::string data(v.data.begin(), v.data.end());
      while (!data.empty() && data.back() == '\0') data.pop_back();
      set(v.name, Expand(data, env));
    }
  };
  // Must run before the user's key: a user value "%PATH%;C:\x" then picks up the machine-wide PATH
  // before replacing it.
  Native([&] {
    addKey(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager\\Environment");
    return 0;
  });
  addKey(HKEY_CURRENT_USER, "Environment");
  return env;
}

// Makes a single pass: text put in for a name is not scanned again, so a value that contains its
// own name cannot loop.
std::string Machine::Impl::Expand(std::string_view t, const std::map<std::string, std::string>& env) {
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '%') {
      std::size_t j = t.find('%', i + 1);
      if (j != std::string_view::npos && j > i + 1) {
        auto it = env.find(UpperKey(t.substr(i + 1, j - i - 1)));
        if (it != env.end()) {
          out += it->second;
          i = j + 1;
          continue;
        }
        // An unknown name stays as written; its closing '%' may open the next one.
        out.append(t.substr(i, j - i));
        // With FOO unknown, "%FOO%windir%" gives "%FOO" and then the value of windir.
        i = j;
        continue;
      }
    }
    out += t[i++];
  }
  return out;
}

std::optional<std::string> Machine::EnvironmentVariable(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  if (text::EqualsNoCase(n, "TMP") || text::EqualsNoCase(n, "TEMP")) {
    if (auto own = impl_->Env(text::ToUpper(n)); own && IsWindowsStyleValue(*own)) return own;
  }
  auto env = impl_->WindowsEnvironment();
  if (auto it = env.find(UpperKey(n)); it != env.end()) return it->second;
  // Reached by TMP and TEMP too, so a host-style value such as "/tmp" is still returned when the
  // prefix defines none.
  return impl_->Env(n);
}

std::string Machine::ExpandEnvironmentStrings(std::string_view t) const {
  return Impl::Expand(t, impl_->WindowsEnvironment());
}

DWORD Machine::GetEnvironmentVariableA(const char* lpName, char* lpBuffer, DWORD nSize) {
  auto v = lpName != nullptr ? EnvironmentVariable(lpName) : std::nullopt;
  if (!v) {
    impl_->lastError = ERROR_ENVVAR_NOT_FOUND;
    return 0;
  }
  // Lets a caller tell a variable set to empty text from one that is not set.
  impl_->lastError = ERROR_SUCCESS;
  return CopyToBuffer(*v, lpBuffer, nSize);
}

}  // namespace platform::kernel
