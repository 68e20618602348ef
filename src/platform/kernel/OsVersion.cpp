// OS version: what Wine reports for the prefix, from its Version setting or the NT version in the registry.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/Text.h"
#include "platform/kernel/MachineImpl.h"

namespace platform::kernel {
namespace fs = std::filesystem;
using namespace platform::registry;

namespace {

// Works out which Windows version the prefix presents and answers the version questions from it.
// The public calls go through Impl::Version, which keeps the last answer together with the
// registry revision it was read at. ReadVersion prefers the user's Wine setting, looked up by name
// in the table here, then the NT version keys, and finally the defaults of OsVersion.
struct NamedVersion {
  std::string_view name;
  OsVersion version;
};
// Several names share the same figures (winxp64 and win2003, for example), so a version cannot be
// turned back into one name.
const NamedVersion kWineVersions[] = {
    {"win20", {2, 0, 0, VER_PLATFORM_WIN32s, ""}},
    {"win30", {3, 0, 0, VER_PLATFORM_WIN32s, ""}},
    {"win31", {3, 10, 0, VER_PLATFORM_WIN32s, "Win32s 1.3"}},
    {"win95", {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""}},
    {"win98", {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A "}},
    {"winme", {4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, " "}},
    {"nt351", {3, 51, 1057, VER_PLATFORM_WIN32_NT, "Service Pack 5"}},
    {"nt40", {4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6a"}},
    {"win2k", {5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"}},
    {"winxp", {5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3"}},
    {"winxp64", {5, 2, 3790, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"win2003", {5, 2, 3790, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"vista", {6, 0, 6002, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"win2008", {6, 0, 6002, VER_PLATFORM_WIN32_NT, "Service Pack 2"}},
    {"win7", {6, 1, 7601, VER_PLATFORM_WIN32_NT, "Service Pack 1"}},
    {"win2008r2", {6, 1, 7601, VER_PLATFORM_WIN32_NT, "Service Pack 1"}},
    {"win8", {6, 2, 9200, VER_PLATFORM_WIN32_NT, ""}},
    {"win81", {6, 3, 9600, VER_PLATFORM_WIN32_NT, ""}},
    {"win10", {10, 0, 19043, VER_PLATFORM_WIN32_NT, ""}},
    {"win11", {10, 0, 22000, VER_PLATFORM_WIN32_NT, ""}},
};

}  // namespace

std::optional<OsVersion> VersionForWineName(std::string_view name) {
  for (const NamedVersion& v : kWineVersions)
    if (text::EqualsNoCase(v.name, name)) return v.version;
  return std::nullopt;
}

OsVersion Machine::Impl::Version() const {
  // Compares for equality only: as soon as the revision differs from the stored one, the version
  // is read again.
  if (versionSeen && versionSeen->first == reg.Revision()) return versionSeen->second;
  OsVersion v = ReadVersion();
  versionSeen = std::pair{reg.Revision(), v};
  return v;
}

OsVersion Machine::Impl::ReadVersion() const {
  if (auto v = QueryString(HKEY_CURRENT_USER, "Software\\Wine", "Version")) {
    // A name the table lacks is no error; the NT keys below decide instead.
    if (auto known = VersionForWineName(*v)) return *known;
  }
  OsVersion out;
  auto nt = Native([&] {
    return std::pair(
        QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion"),
        QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber"));
  });
  if (nt.first) {
    unsigned major = 0;
    unsigned minor = 0;
    // One number is enough: "10" gives 10.0. Text that does not start with a number leaves the
    // defaults 6.1.7601 untouched.
    if (std::sscanf(nt.first->c_str(), "%u.%u", &major, &minor) >= 1) {
      out.major = major;
      out.minor = minor;
      // A missing build becomes 0, so the default 7601 is never paired with a version read from
      // the registry.
      out.build = nt.second ? static_cast<DWORD>(std::strtoul(nt.second->c_str(), nullptr, 10)) : 0;
      out.platformId = VER_PLATFORM_WIN32_NT;
    }
  }
  return out;
}

OsVersion Machine::Version() const { return impl_->Version(); }

BOOL Machine::GetVersionExA(OSVERSIONINFOA* info) const {
  // The caller must set the size beforehand; a smaller structure is refused before anything is
  // written to it. A larger one is accepted, and only the fields known here are filled.
  if (info == nullptr || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    impl_->lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  OsVersion v = Version();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  // The Windows 95 family carries the version in the upper half of the build number: win98 (4, 10,
  // 2222) gives 0x040A08AE, while NT versions give the plain build.
  info->dwBuildNumber =
      v.platformId == VER_PLATFORM_WIN32_WINDOWS ? ((v.major << 24) | (v.minor << 16) | v.build) : v.build;
  info->dwPlatformId = v.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // Copies at most 127 characters into the cleared field, so the text always ends with a NUL.
  std::memcpy(info->szCSDVersion, v.csd.c_str(), std::min(v.csd.size(), sizeof info->szCSDVersion - 1));
  return 1;
}

bool Machine::IsWindowsNT() const { return Version().platformId == VER_PLATFORM_WIN32_NT; }
bool Machine::IsWindows95() const { return Version().platformId == VER_PLATFORM_WIN32_WINDOWS; }
bool Machine::HasNewShell() const {
  OsVersion v = Version();
  if (v.platformId == VER_PLATFORM_WIN32_WINDOWS) return true;
  // Separates nt40 (major 4, true) from nt351 (major 3, false); a Win32s platform is false
  // whatever its major number.
  return v.platformId == VER_PLATFORM_WIN32_NT && v.major >= 4;
}

}  // namespace platform::kernel
