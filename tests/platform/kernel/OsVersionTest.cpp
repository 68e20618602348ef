// OS version: the platform bits follow Wine's version setting.
#include <gtest/gtest.h>

#include "support/MachineTests.h"

namespace platform::kernel {
namespace {

using namespace machine_tests;

// Each row gets its own machine, with up to two registry values set before the three version
// questions are asked. The second half keeps one machine and changes its setting between
// questions.
TEST(Version, PlatformBitsFollowWinesVersion) {
  struct Case {
    const char* wineVersion;  // HKCU\Software\Wine "Version"; nullptr: none
    const char* ntVersion;    // HKLM ...\Windows NT\CurrentVersion "CurrentVersion"; nullptr: as created
    bool nt;
    bool win95;
    bool newShell;
  };
  // Wine's value is matched in any case and wins when it is known. An unknown one falls through to
  // the Windows NT key: "bogus" with "3.51" answers like "3.51" alone, NT without the new shell.
  // "win31" is neither NT nor Windows 95.
  const Case cases[] = {
      {"win31", nullptr, false, false, false}, {"win95", nullptr, false, true, true},
      {"win98", nullptr, false, true, true},   {"winme", nullptr, false, true, true},
      {"nt351", nullptr, true, false, false},  {"nt40", nullptr, true, false, true},
      {"winxp", nullptr, true, false, true},   {"win10", nullptr, true, false, true},
      {"WIN95", nullptr, false, true, true},   {nullptr, nullptr, true, false, true},
      {nullptr, "3.51", true, false, false},   {nullptr, "4.0", true, false, true},
      {"bogus", "3.51", true, false, false},
  };
  for (const Case& c : cases) {
    TestMachine t;
    if (c.wineVersion) SetString(t.M().Reg(), HKEY_CURRENT_USER, "Software\\Wine", "Version", c.wineVersion);
    if (c.ntVersion)
      SetString(t.M().Reg(), HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
                c.ntVersion);
    // A std::string must not be built from a null pointer, so an unset value shows as "-".
    std::string label = std::string(c.wineVersion ? c.wineVersion : "-") + "/" + (c.ntVersion ? c.ntVersion : "-");
    EXPECT_EQ(t.M().IsWindowsNT(), c.nt) << label;
    EXPECT_EQ(t.M().IsWindows95(), c.win95) << label;
    EXPECT_EQ(t.M().HasNewShell(), c.newShell) << label;
  }
  TestMachine t;
  SetString(t.M().Reg(), HKEY_CURRENT_USER, "Software\\Wine", "Version", "nt40");
  OSVERSIONINFOA info{};
  // Callers of GetVersionExA must fill in the size first; it tells the call which structure it was
  // given.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(t.M().GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 1381u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

  // Asked again after a change on the same machine: the new value counts.
  SetString(t.M().Reg(), HKEY_CURRENT_USER, "Software\\Wine", "Version", "win95");
  // This machine has already answered as nt40, so an answer kept from then would fail here.
  EXPECT_FALSE(t.M().IsWindowsNT());
  EXPECT_TRUE(t.M().IsWindows95());
}

}  // namespace
}  // namespace platform::kernel
