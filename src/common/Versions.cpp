#include "common/Versions.h"

#include <array>

#include "platform/base/RuntimeError.h"
#include "platform/runtime/Convert.h"

namespace common {

void ParseVersionString(std::string_view strVersion, VersionInfo& Version) {
  // Split into at most four parts; whatever follows a fourth dot belongs to no component.
  std::array<std::string_view, 4> parts{};
  std::string_view rest = strVersion;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = rest.find('.');
    parts[i] = rest.substr(0, dot);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }

  std::array<std::int16_t, 4> components{};
  try {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      components[i] = parts[i].empty() ? std::int16_t{0} : platform::runtime::CIntText(parts[i]);
    }
  } catch (const platform::RuntimeError&) {
    // A part that does not fit a 16-bit integer makes the whole version unknown-but-zero.
    components = {};
  }
  Version.intMajor = components[0];
  Version.intMinor = components[1];
  Version.intThird = components[2];
  Version.intFourth = components[3];
}

bool fIsNewerVersion(const VersionInfo& a, const VersionInfo& b) {
  if (a.intMajor != b.intMajor) return a.intMajor > b.intMajor;
  if (a.intMinor != b.intMinor) return a.intMinor > b.intMinor;
  if (a.intThird != b.intThird) return a.intThird > b.intThird;
  return a.intFourth > b.intFourth;
}

}  // namespace common
