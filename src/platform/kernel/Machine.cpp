/*
 * Opens a Wine prefix as a Machine and gives access to its registry and profile files. Machine
 * itself holds only a pointer to Impl, where the state lives. Open checks the prefix, creates it
 * if allowed, loads its registry and then fills in the user name and disk figures the options left
 * out. Registry changes stay in memory until SaveRegistry writes them.
 */
#include "platform/kernel/Machine.h"

#include <algorithm>
#include <string>

#include "platform/kernel/MachineImpl.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

Machine::Impl::Impl(fs::path p, MachineOptions o, Registry r)
    : prefix(std::move(p)), options(std::move(o)), reg(std::move(r)), dosdevicesDir(prefix / "dosdevices") {
  // The callback keeps this pointer, so an Impl must not change its address. Moving a Machine is
  // fine, as only the unique_ptr to the Impl moves.
  watches.Listen([this](const struct inotify_event& event) { HeardOfDriveLinks(event); });
  if (!options.watchDirectories) watches.Refuse();
}

std::optional<std::string> Machine::Impl::QueryString(HKEY root, const char* path, const char* name) const {
  auto& r = const_cast<Registry&>(reg);
  HKEY key = 0;
  if (r.RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::string> out;
  // The first call asks only for type and size, the second fetches the data. Values of other types
  // give nothing, and REG_EXPAND_SZ text is returned unexpanded.
  if (r.RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::string data(size, '\0');
    if (r.RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS) {
      // The second call may report another size; the smaller one is kept so that the text never
      // grows past what was allocated. Closing NULs are then cut, so the four bytes of "abc" and
      // its NUL give "abc".
      data.resize(std::min<std::size_t>(size, data.size()));
      while (!data.empty() && data.back() == '\0') data.pop_back();
      out = data;
    }
  }
  r.RegCloseKey(key);
  return out;
}

Machine::Machine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;
// Defined here, like the moves, because unique_ptr needs the complete Impl to destroy it.
Machine::~Machine() = default;

Machine Machine::Open(const fs::path& prefixDir, MachineOptions options) {
  fs::path dir = fs::absolute(prefixDir).lexically_normal();
  // Comes before anything is created or loaded. The whileWineRuns option lifts only this check;
  // SaveRegistry still refuses while the server runs.
  if (!options.whileWineRuns && IsServerRunning(dir))
    throw PrefixError("The Wine prefix " + dir.string() +
                      " is in use: Wine is running on it and would overwrite the changes. End its programs "
                      "(wineserver -k) and try again.");
  if (!IsPrefix(dir)) {
    if (!options.createIfMissing) throw PrefixError(dir.string() + " is not a Wine prefix");
    CreatePrefix(dir, PrefixOptions{options.newPrefixArch, options.userName});
  }
  Registry reg = Registry::Load(dir);
  auto impl = std::make_unique<Impl>(dir, std::move(options), std::move(reg));
  // Reads impl->options because options itself was moved from just above.
  impl->user = impl->options.userName.empty() ? HostUserName() : impl->options.userName;
  if (!impl->options.diskFigures) impl->options.diskFigures = std::make_shared<StatvfsDiskFigures>();
  return Machine(std::move(impl));
}

Machine Machine::OpenDefault(MachineOptions options) { return Open(DefaultPrefixDir(), std::move(options)); }

const fs::path& Machine::PrefixDir() const { return impl_->prefix; }
Registry& Machine::Reg() { return impl_->reg; }
const Registry& Machine::Reg() const { return impl_->reg; }
Arch Machine::Architecture() const { return impl_->reg.Architecture(); }

void Machine::SaveRegistry() {
  // Tested before the server check, so saving an unchanged registry succeeds even while Wine runs.
  if (!impl_->reg.HasUnsavedChanges()) return;
  if (IsServerRunning(impl_->prefix))
    throw PrefixError("The Wine prefix " + impl_->prefix.string() +
                      " is in use by Wine; the registry cannot be saved now.");
  impl_->reg.Save();
}

void Machine::ReloadRegistry() { impl_->reg.Reload(); }
DWORD Machine::GetLastError() const { return impl_->lastError; }

// ---- Profile files ----

DWORD Machine::GetPrivateProfileStringA(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                                        char* lpReturnedString, DWORD nSize, const char* lpFileName) {
  std::string file = lpFileName != nullptr ? lpFileName : "";
  // A bare name such as "app.ini" is looked up in the Windows directory, while ".\app.ini" holds a
  // separator and is resolved as given.
  if (file.find_first_of("\\/:") == std::string::npos) file = WindowsDirectory() + "\\" + file;
  Resolution where = Resolve(file);
  // A missing file reads as an empty one; the cache answers with the default for it.
  fs::path host = where.ok() && where.exists ? fs::path(where.host) : fs::path();
  impl_->lastError = where.ok() ? ERROR_SUCCESS : static_cast<DWORD>(where.error);
  // The status from Resolve is passed on only if its times are current; otherwise the cache gets
  // null. It points into where, so it is valid only during this call.
  const struct stat* status =
      where.ok() && where.exists && where.status && where.statusTimesCurrent ? &*where.status : nullptr;
  return impl_->profiles.GetPrivateProfileStringA(host, lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                                  status);
}

}  // namespace platform::kernel
