// Environment: what a Windows process in the prefix sees.
#include <gtest/gtest.h>

#include "support/MachineTests.h"

namespace platform::kernel {
namespace {

using namespace machine_tests;

// The rows are independent: a new machine is made for each, so a value set for one cannot answer
// for the next.
TEST(Environment, TempFollowsTheWindowsView) {
  struct Case {
    const char* name;
    std::optional<std::string> own;       // our own environment's value
    std::optional<std::string> registry;  // HKCU\Environment, as REG_EXPAND_SZ; nullopt keeps the prefix's
    std::string expected;
  };
  // "/tmp" is no Windows path, so our own value is passed over and the prefix's is used.
  // "D:\scratch" and the UNC path have a Windows form and win, though nothing here creates them.
  // References such as %SystemRoot% are expanded; the unknown %NOSUCH% stays as written.
  const Case cases[] = {
      {"TEMP", std::nullopt, std::nullopt, "C:\\users\\tester\\Temp"},
      {"TMP", std::string("/tmp"), std::nullopt, "C:\\users\\tester\\Temp"},
      {"TMP", std::string("D:\\scratch"), std::nullopt, "D:\\scratch"},
      {"TEMP", std::string("\\\\srv\\tmp"), std::nullopt, "\\\\srv\\tmp"},
      {"TEMP", std::nullopt, std::string("%USERPROFILE%\\Local Settings\\Temp"),
       "C:\\users\\tester\\Local Settings\\Temp"},
      {"TMP", std::nullopt, std::string("%SystemRoot%\\TEMP"), "C:\\windows\\TEMP"},
      {"TMP", std::nullopt, std::string("%NOSUCH%\\x"), "%NOSUCH%\\x"},
  };
  for (const Case& c : cases) {
    TestMachine t;
    if (c.own) t.env[c.name] = *c.own;
    if (c.registry) SetString(t.M().Reg(), HKEY_CURRENT_USER, "Environment", c.name, *c.registry, REG_EXPAND_SZ);
    EXPECT_EQ(t.M().EnvironmentVariable(c.name), c.expected) << c.name;
    char buf[256];
    EXPECT_EQ(t.M().GetEnvironmentVariableA(c.name, buf, sizeof buf), c.expected.size());
    EXPECT_EQ(std::string(buf), c.expected);
    // A buffer of 3 is too small, so the result is the size needed with the NUL: 11 for
    // "D:\scratch", where the call above returned 10.
    EXPECT_EQ(t.M().GetEnvironmentVariableA(c.name, buf, 3), c.expected.size() + 1);
  }
  TestMachine t;
  char buf[8];
  EXPECT_EQ(t.M().GetEnvironmentVariableA("ML_NOT_SET", buf, sizeof buf), 0u);
  // A return of 0 could also mean an empty value; the error code tells the two apart.
  EXPECT_EQ(t.M().GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_GT(t.M().GetCurrentProcessId(), 0u);
}

}  // namespace
}  // namespace platform::kernel
