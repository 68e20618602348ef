// Registry operations against the prefix's registry, with the installation log read back to see what removal
// would undo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LogActions.h"
#include "common/Messages.h"
#include "common/RegistryOps.h"
#include "platform/kernel/Machine.h"
#include "platform/support/LogWriter.h"
#include "platform/toolkit/MessageBox.h"
#include "support/SetupHarness.h"

namespace integration {
namespace {

namespace tk = platform::toolkit;
namespace reg = platform::registry;
using common::HKEY;
using platform::support::LogAction;
using platform::support::LogActionState;
using platform::support::LogReader;

// Runs the registry operations on a harness machine and judges them by four traces: the registry
// itself, the boxes shown, the names remembered for handles and the log read back from disk. The
// fixture starts logging before each test body, so an operation that opens an action leaves it in
// the log as committed or aborted. Where a box is expected, its answer is queued before the call,
// because the box appears inside the operation. Tests that expect silence check both the boxes and
// the log.
constexpr const char* kLog = "C:\\windows\\MLSETUP.LOG";
constexpr const char* kCaption = "Melodora32 Setup";

class RegistryOpsTest : public ::testing::Test {
 protected:
  // The caption is set here because RegistryErrors compares each error box's title with it.
  // Logging has to run before the first operation, or no action would reach the file and the
  // checks for an empty log would prove nothing.
  RegistryOpsTest() {
    h.setup.strSetupCaption = kCaption;
    common::StartLogging(h.setup, kLog);
  }

  // Parses the file anew on each call while logging is still running, so the result is a snapshot.
  // A test that goes on working must call it again to see later actions.
  std::vector<LogAction> Actions() { return LogReader::ReadFile(h.Host(kLog).string()).actions; }

  // The boxes shown that carry the registry error.
  std::size_t RegistryErrors() const {
    // Counts only boxes with the text of message 462 and passes over others. Zero therefore does
    // not mean that nothing was shown; tests that need silence check h.Boxes() itself.
    std::size_t n = 0;
    for (const tk::MessageBoxRequest& box : h.Boxes()) {
      if (box.text == common::LoadMessageText(462)) {
        EXPECT_EQ(box.style, tk::MB_ICONEXCLAMATION | tk::MB_OK);
        EXPECT_EQ(box.title, kCaption);
        ++n;
      }
    }
    return n;
  }

  // A raw value written past the operations, of any type.
  void RawValue(const char* path, const char* name, platform::DWORD type, std::string bytes) {
    // ASSERT macros need a void function and leave only this helper, so a failure here is recorded
    // but the calling test runs on. Creating a key that exists opens it, which lets repeated calls
    // gather values under one path.
    HKEY k = 0;
    ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_LOCAL_MACHINE, path, &k), platform::ERROR_SUCCESS);
    // The size is exactly what the caller passed and no terminator is added. That is how a string
    // value without a closing NUL can be stored: "abc"s goes in as three bytes.
    ASSERT_EQ(h.machine.Reg().RegSetValueExA(k, name, 0, type, reinterpret_cast<const platform::BYTE*>(bytes.data()),
                                             static_cast<platform::DWORD>(bytes.size())),
              platform::ERROR_SUCCESS);
    h.machine.Reg().RegCloseKey(k);
  }

  // GoogleTest builds a new fixture for each test, so registry, log, boxes and remembered key
  // names start afresh every time.
  testsupport::SetupHarness h;
};

// A plain TEST, since each case builds its own harness. The suite name has to differ from the
// fixture's, because GoogleTest does not allow TEST and TEST_F to share one suite.
TEST(RegistryOps, CreateKeyLogsOnlyAGivenSubKeyAndRemembersTheFullName) {
  struct Case {
    const char* subKey;
    // Whether creating the key should leave a RegKey action; the value written afterwards is
    // logged in every case.
    bool logged;
    const char* remembered;
  };
  // A leading backslash on the sub key makes no difference: "\Settings" is remembered as
  // ...\Melodora\Settings, with one separator, and logged as "Settings". An empty sub key opens
  // the path itself and logs no key.
  const Case cases[] = {
      {"Settings", true, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora\\Settings"},
      {"\\Settings", true, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora\\Settings"},
      {"", false, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subKey);
    testsupport::SetupHarness run;  // each case on a machine of its own
    run.setup.strSetupCaption = kCaption;
    common::StartLogging(run.setup, kLog);

    HKEY hKey = 0;
    ASSERT_TRUE(common::fRegCreateKey(run.setup, reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Melodora", c.subKey, hKey));
    EXPECT_EQ(common::GetKeyName(run.setup, hKey), c.remembered);
    // Gives the log an entry even when the key itself is not logged, so the empty sub key case
    // shows that logging works and only the RegKey action is left out.
    ASSERT_TRUE(common::fRegSetStringValue(run.setup, hKey, "Path", "C:\\Melodora32"));
    std::string value;
    EXPECT_TRUE(common::fRegQueryStringValue(run.setup, hKey, "Path", value));
    EXPECT_EQ(value, "C:\\Melodora32");

    const auto actions = LogReader::ReadFile(run.Host(kLog).string()).actions;
    std::vector<std::pair<std::string, std::string>> seen;
    for (const LogAction& a : actions) {
      EXPECT_EQ(a.state, LogActionState::Committed);
      seen.emplace_back(a.key, a.data);
    }
    std::vector<std::pair<std::string, std::string>> expected;
    // The fixed "Settings" serves both logged cases because the log holds the sub key without its
    // leading backslash. The comparison below covers order too: the key comes before its value.
    if (c.logged) expected.emplace_back("RegKey", "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Melodora\", \"Settings\"");
    expected.emplace_back("RegValue", "\"" + std::string(c.remembered) + "\", \"Path\"");
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(run.Boxes().empty());
  }
}

// An empty path is refused before an action is opened or a box shown, even though a sub key is
// given. The handle gets no entry in the name table, hence the -1.
TEST_F(RegistryOpsTest, CreateKeyWithoutKeyPathDoesNothing) {
  HKEY hKey = 0;
  EXPECT_FALSE(common::fRegCreateKey(h.setup, reg::HKEY_LOCAL_MACHINE, "", "Settings", hKey));
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(common::FindOpenKeyName(h.setup, hKey), -1);
}

TEST_F(RegistryOpsTest, FailedCreateIsReportedAndItsActionAborted) {
  HKEY hKey = 0;
  h.driver.Answer(tk::IDOK);
  // 0x7777 is neither a root nor a handle opened here, so the create fails. Its name is empty too,
  // which is why the logged path below begins with a bare backslash.
  EXPECT_FALSE(common::fRegCreateKey(h.setup, 0x7777, "SOFTWARE\\Melodora", "Settings", hKey));
  EXPECT_EQ(RegistryErrors(), 1u);
  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].key, "RegKey");
  EXPECT_EQ(actions[0].data, "\"\\SOFTWARE\\Melodora\", \"Settings\"");
  EXPECT_EQ(actions[0].state, LogActionState::Aborted);
  // Aborting closes the action. Were it left open, whatever is logged next would fall inside a
  // failed one.
  EXPECT_FALSE(common::fInLogAction(h.setup));
}

TEST_F(RegistryOpsTest, ValueUnderAKeyNobodyOpenedHereHasAnEmptyKeyName) {
  HKEY raw = 0;
  // Opened straight through the registry, so the name table never hears of this handle. The write
  // still succeeds and is committed; only the key name in its log data is empty.
  ASSERT_EQ(h.machine.Reg().RegCreateKeyA(reg::HKEY_CURRENT_USER, "Software\\Melodora", &raw), platform::ERROR_SUCCESS);
  EXPECT_TRUE(common::fRegSetNumberValue(h.setup, raw, "Volume", 7));
  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].data, "\"\", \"Volume\"");
  EXPECT_EQ(actions[0].state, LogActionState::Committed);
}

TEST_F(RegistryOpsTest, HandleZero) {
  // The string form refuses it quietly; the number form tries, fails, reports and aborts.
  EXPECT_FALSE(common::fRegSetStringValue(h.setup, 0, "Name", "x"));
  // No action at all, not even an aborted one: the refusal comes before logging. This is also why
  // the number form's action is the only one found further down.
  EXPECT_TRUE(Actions().empty());
  EXPECT_EQ(RegistryErrors(), 0u);

  h.driver.Answer(tk::IDOK);
  EXPECT_FALSE(common::fRegSetNumberValue(h.setup, 0, "Count", 1));
  EXPECT_EQ(RegistryErrors(), 1u);
  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].key, "RegValue");
  EXPECT_EQ(actions[0].data, "\"\", \"Count\"");
  EXPECT_EQ(actions[0].state, LogActionState::Aborted);
}

TEST_F(RegistryOpsTest, UnloggedWritesLeaveNoAction) {
  HKEY hKey = 0;
  // The empty sub key keeps the create out of the log, so the empty log below can be blamed on
  // nothing but the two writes, whose last argument turns logging off.
  ASSERT_TRUE(common::fRegCreateKey(h.setup, reg::HKEY_CURRENT_USER, "Software\\Melodora", "", hKey));
  EXPECT_TRUE(common::fRegSetStringValue(h.setup, hKey, "", "default", false));
  // A negative number shows that the sign survives being stored as an unsigned DWORD and read
  // back.
  EXPECT_TRUE(common::fRegSetNumberValue(h.setup, hKey, "Count", -2, false));
  EXPECT_TRUE(Actions().empty());
  std::string text;
  std::int32_t number = 0;
  EXPECT_TRUE(common::fRegQueryStringValue(h.setup, hKey, "", text));
  EXPECT_EQ(text, "default");
  EXPECT_TRUE(common::fRegQueryNumberValue(h.setup, hKey, "Count", number));
  EXPECT_EQ(number, -2);
}

TEST_F(RegistryOpsTest, QueriesAnswerOnlyForTheirOwnType) {
  using std::string_literals::operator""s;
  // The s suffix keeps the NUL bytes as part of the string. Without it the conversion from a plain
  // literal would stop at the first NUL, and the terminators would not be stored.
  RawValue("SOFTWARE\\Types", "sz", reg::REG_SZ, "C:\\Melodora32\0"s);
  RawValue("SOFTWARE\\Types", "empty", reg::REG_SZ, "\0"s);
  RawValue("SOFTWARE\\Types", "unterminated", reg::REG_SZ, "abc"s);
  RawValue("SOFTWARE\\Types", "inner nul", reg::REG_SZ, "ab\0cd\0"s);
  RawValue("SOFTWARE\\Types", "expand", reg::REG_EXPAND_SZ, "%windir%\\x\0"s);
  RawValue("SOFTWARE\\Types", "dword", reg::REG_DWORD, "\xff\xff\xff\xff"s);
  // Four bytes, the same size as a DWORD, yet the number query must refuse it: the stored type
  // decides, not the length.
  RawValue("SOFTWARE\\Types", "binary", reg::REG_BINARY, "\x01\x02\x03\x04"s);
  HKEY hKey = 0;
  ASSERT_TRUE(common::fRegOpenKey(h.setup, reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Types", hKey));

  struct StringCase {
    const char* name;
    bool found;
    const char* text;
  };
  // A string is read up to its first NUL or the end of its data, so "ab\0cd" yields "ab" and the
  // unterminated value yields "abc". REG_EXPAND_SZ counts as another type and is refused, not
  // expanded.
  const StringCase strings[] = {
      {"sz", true, "C:\\Melodora32"}, {"empty", true, ""},  {"unterminated", true, "abc"}, {"inner nul", true, "ab"},
      {"expand", false, ""},          {"dword", false, ""}, {"missing", false, ""},
  };
  for (const StringCase& c : strings) {
    std::string text;
    EXPECT_EQ(common::fRegQueryStringValue(h.setup, hKey, c.name, text), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(text, c.text) << c.name;
    }
  }

  struct NumberCase {
    const char* name;
    bool found;
    std::int32_t value;
  };
  // Four 0xff bytes are 4294967295 unsigned and -1 in the signed 32-bit result.
  const NumberCase numbers[] = {{"dword", true, -1}, {"binary", false, 0}, {"sz", false, 0}, {"missing", false, 0}};
  for (const NumberCase& c : numbers) {
    std::int32_t value = 0;
    EXPECT_EQ(common::fRegQueryNumberValue(h.setup, hKey, c.name, value), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
  EXPECT_TRUE(h.Boxes().empty());
}

TEST_F(RegistryOpsTest, EnumerationEndsWith259) {
  HKEY hKey = 0;
  ASSERT_TRUE(common::fRegCreateKey(h.setup, reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", "", hKey));
  HKEY sub = 0;
  ASSERT_TRUE(common::fRegCreateKey(h.setup, hKey, "Alpha", "", sub));
  ASSERT_TRUE(common::fRegCreateKey(h.setup, hKey, "Beta", "", sub));
  // 200 characters, 400 bytes inside: the buffer's limit is one of characters.
  std::string accented;
  for (int k = 0; k < 200; ++k) accented += "\xC3\xA9";
  ASSERT_TRUE(common::fRegCreateKey(h.setup, hKey, accented, "", sub));
  std::vector<std::string> names;
  std::string name;
  std::int32_t i = 0;
  std::int32_t result = 0;
  // Any non-zero result ends the loop, a real failure included, so the check after it must confirm
  // that the end was reached because the sub keys ran out.
  while ((result = common::RegEnumSubKeyName(h.setup, hKey, i, name)) == 0) {
    names.push_back(name);
    ++i;
  }
  EXPECT_EQ(result, platform::ERROR_NO_MORE_ITEMS);
  // The call that finds nothing clears the name; otherwise it would still hold the accented one
  // from the round before.
  EXPECT_EQ(name, "");
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", accented}));
}

TEST_F(RegistryOpsTest, OpenCloseDeleteAreSilent) {
  HKEY hKey = 0;
  EXPECT_FALSE(common::fRegOpenKey(h.setup, reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", hKey));
  ASSERT_TRUE(common::fRegCreateKey(h.setup, reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent", "", hKey));
  HKEY child = 0;
  ASSERT_TRUE(common::fRegCreateKey(h.setup, hKey, "Child", "", child));
  EXPECT_TRUE(common::fRegCloseKey(h.setup, child));
  EXPECT_FALSE(common::fRegCloseKey(h.setup, child));                                         // already closed
  // Tried while Child still exists, since the refusal depends on it. Child is then deleted through
  // the parent's handle, and opening it again must fail.
  EXPECT_FALSE(common::fRegDeleteKey(h.setup, reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Parent"));  // has a sub key
  EXPECT_TRUE(common::fRegDeleteKey(h.setup, hKey, "Child"));
  EXPECT_FALSE(common::fRegOpenKey(h.setup, hKey, "Child", child));
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_TRUE(Actions().empty());
}

TEST_F(RegistryOpsTest, KeyNamesFollowTheHandles) {
  // Root handles are not entries in the table. Their names come from GetRootKeyName, which gives
  // an empty text for zero and for a handle outside the four roots.
  EXPECT_EQ(common::FindOpenKeyName(h.setup, reg::HKEY_LOCAL_MACHINE), -1);
  struct Root {
    HKEY hKey;
    const char* name;
  };
  const Root roots[] = {{reg::HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
                        {reg::HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
                        {reg::HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
                        {reg::HKEY_USERS, "HKEY_USERS"},
                        {0x80000004u, ""},
                        {0, ""}};
  for (const Root& r : roots) EXPECT_EQ(common::GetRootKeyName(r.hKey), r.name);

  HKEY first = 0;
  ASSERT_TRUE(common::fRegCreateKey(h.setup, reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "", first));
  EXPECT_EQ(common::FindOpenKeyName(h.setup, first), 0);
  ASSERT_TRUE(common::fRegCloseKey(h.setup, first));
  // Closing keeps the entry: the name is still known for the closed handle.
  EXPECT_EQ(common::GetKeyName(h.setup, first), "HKEY_LOCAL_MACHINE\\SOFTWARE\\A");

  // Windows hands the value out again: the entry now names the new key, and no second entry appears.
  HKEY second = 0;
  ASSERT_TRUE(common::fRegCreateKey(h.setup, reg::HKEY_CURRENT_USER, "Software\\B", "", second));
  // An assertion rather than an expectation, because the checks that follow mean something only if
  // both keys got the same handle value.
  ASSERT_EQ(second, first) << "the registry did not reuse the handle";
  EXPECT_EQ(common::GetKeyName(h.setup, second), "HKEY_CURRENT_USER\\Software\\B");
  EXPECT_EQ(common::FindOpenKeyName(h.setup, second), 0);
  // Still one entry after two creates: the table is keyed by handle value, so the second create
  // overwrote the name at index 0.
  EXPECT_EQ(h.setup.registry.OpenKeyNames.size(), 1u);

  // A key opened below a remembered one carries the whole name.
  HKEY child = 0;
  ASSERT_TRUE(common::fRegCreateKey(h.setup, second, "C", "", child));
  EXPECT_EQ(common::GetKeyName(h.setup, child), "HKEY_CURRENT_USER\\Software\\B\\C");
  HKEY reopened = 0;
  ASSERT_TRUE(common::fRegOpenKey(h.setup, second, "C", reopened));
  EXPECT_EQ(common::GetKeyName(h.setup, reopened), "HKEY_CURRENT_USER\\Software\\B\\C");
}

}  // namespace
}  // namespace integration
