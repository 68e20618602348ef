// The version record of a file and the rules that fill and order it.
//
// VersionInfo has the layout of the system's fixed file-information block (52 bytes), because a file's version is
// read by copying that block out of its version resource. Only the four file-version components are used; they are
// held and compared as signed 16-bit integers, so a component above 32767 in a resource reads as negative. A major
// component of 32767 means that no version is known.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace common {

// The major component that stands for "no version known".
inline constexpr std::int16_t kNoVersion = 32767;

// A plain block of bytes, so that it can be filled by copying: value-initialise it (VersionInfo v{}) to start at
// all zeros.
struct VersionInfo {
  std::uint32_t dwSignature;
  std::uint32_t dwStrucVersion;
  // The file version, in the order its words lie in memory: the most-significant half holds minor then major,
  // the least-significant half fourth then third.
  std::int16_t intMinor;
  std::int16_t intMajor;
  std::int16_t intFourth;
  std::int16_t intThird;
  std::uint32_t dwProductVersionMS;
  std::uint32_t dwProductVersionLS;
  std::uint32_t dwFileFlagsMask;
  std::uint32_t dwFileFlags;
  std::uint32_t dwFileOS;
  std::uint32_t dwFileType;
  std::uint32_t dwFileSubtype;
  std::uint32_t dwFileDateMS;
  std::uint32_t dwFileDateLS;
};
static_assert(sizeof(VersionInfo) == 52, "VersionInfo must match the fixed file-information block");
static_assert(std::is_trivial_v<VersionInfo>, "VersionInfo is filled by copying bytes into it");

// Fills the four components from a dotted text ("4", "4.1", "1.2.3.4"); nothing else of the record is touched.
// Parts are split at dots from the left, the text from a fourth dot on is ignored, each part is its leading
// numeric value rounded to a 16-bit integer, missing parts are 0. When a part does not fit (above 32767 or below
// -32768) all four components become 0.
void ParseVersionString(std::string_view strVersion, VersionInfo& Version);

// True when a is strictly newer than b: the first of major, minor, third, fourth that differs decides.
bool fIsNewerVersion(const VersionInfo& a, const VersionInfo& b);

}  // namespace common
