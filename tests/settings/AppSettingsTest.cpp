// The application's settings in the prefix's registry, seeded or migrated from melodora.ini, with the log read
// back to see what removal would take away.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/LogActions.h"
#include "platform/kernel/Machine.h"
#include "platform/support/LogWriter.h"
#include "settings/AppSettings.h"
#include "support/SetupHarness.h"

namespace settings {
namespace {

namespace reg = platform::registry;
using Values = std::map<std::string, std::string>;

// These are Windows paths. Code that reads the log on the host turns kLog into a host path with
// h.Host first.
constexpr const char* kLog = "C:\\windows\\MLSETUP.LOG";
constexpr const char* kOptions = "Software\\Program Settings\\Melodora32\\Options";
constexpr const char* kViews = "Software\\Program Settings\\Melodora32\\Views";
constexpr const char* kIni = "C:\\melodora\\melodora.ini";

// Numbers and booleans are expected as text too, since ReadKey checks that each value it finds is
// REG_SZ.
const Values kDefaultOptions = {
    {"SaveViewsOnExit", "True"}, {"AssignArtistTip", "True"}, {"AutoCompact", "2"}, {"CompactCycle", "500000"}};
const Values kDefaultViews = {{"View1", "Composer\\Work"},
                              {"View2", "Genre\\Composer-Work"},
                              {"View3", "Artist\\Recording-Composer-Work"},
                              {"View4", "Instrument\\Composer-Work"},
                              {"View5", "Label\\Recording-Artist-Composer-Work"}};

// Every string value of a key (of the names the settings use), or nothing when the key does not exist.
std::optional<Values> ReadKey(platform::kernel::Machine& machine, const char* path) {
  // An absent key gives nullopt and a key without any of these names gives an empty map, so a test
  // can tell "not created" from "created empty".
  reg::HKEY k = 0;
  if (machine.Reg().RegOpenKeyA(reg::HKEY_CURRENT_USER, path, &k) != platform::ERROR_SUCCESS) return std::nullopt;
  Values out;
  for (const char* name : {"SaveViewsOnExit", "AssignArtistTip", "AutoCompact", "CompactCycle", "View1", "View2",
                           "View3", "View4", "View5"}) {
    platform::DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the size, the second fetches that many
    // bytes. A name the key lacks is left out of the map, so comparing with a full set of defaults
    // fails on it.
    if (machine.Reg().RegQueryValueExA(k, name, nullptr, &type, nullptr, &size) != platform::ERROR_SUCCESS) continue;
    std::vector<platform::BYTE> data(size);
    machine.Reg().RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
    EXPECT_EQ(type, reg::REG_SZ) << name;
    std::string text(data.begin(), data.end());
    // The stored size counts the terminator: "7" comes back as two bytes and is compared as one
    // character.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    out[name] = text;
  }
  machine.Reg().RegCloseKey(k);
  return out;
}

// The function returns void because ASSERT_EQ leaves the function it stands in with a plain
// return. A failure here is recorded, but the calling test goes on.
void MakeKey(platform::kernel::Machine& machine, const char* path, const char* name, const char* value) {
  reg::HKEY k = 0;
  ASSERT_EQ(machine.Reg().RegCreateKeyA(reg::HKEY_CURRENT_USER, path, &k), platform::ERROR_SUCCESS);
  // The size includes the terminating zero, so "7" is written as two bytes.
  ASSERT_EQ(machine.Reg().RegSetValueExA(k, name, 0, reg::REG_SZ, reinterpret_cast<const platform::BYTE*>(value),
                                         static_cast<platform::DWORD>(std::string(value).size() + 1)),
            platform::ERROR_SUCCESS);
  machine.Reg().RegCloseKey(k);
}

class AppSettingsTest : public ::testing::Test {
 protected:
  // Logging starts before any test body runs, so the changes a test makes to the settings find an
  // open log. The caption is set before that.
  AppSettingsTest() {
    h.setup.strSetupCaption = "Melodora32 Setup";
    common::StartLogging(h.setup, kLog);
  }

  std::optional<Values> Read(const char* path) { return ReadKey(h.machine, path); }

  // The committed log actions as "key data".
  std::vector<std::string> Logged() {
    std::vector<std::string> out;
    // The log is read from its file on the host, not from the state in h.setup, so the tests see
    // what was really written out. An action in any state but Committed fails the test, yet still
    // appears in the result.
    for (const auto& a : platform::support::LogReader::ReadFile(h.Host(kLog).string()).actions) {
      EXPECT_EQ(a.state, platform::support::LogActionState::Committed) << a.key << " " << a.data;
      out.push_back(a.key + " " + a.data);
    }
    return out;
  }

  testsupport::SetupHarness h;
};

TEST_F(AppSettingsTest, SeedingWritesBothKeysWithTheirDefaultsAndLogsEveryChange) {
  SeedAppSettings(h.setup);
  EXPECT_EQ(Read(kOptions), kDefaultOptions);
  EXPECT_EQ(Read(kViews), kDefaultViews);
  const std::vector<std::string> logged = Logged();
  // One action for each of the two keys, four for the option values and five for the views: 11 in
  // all.
  ASSERT_EQ(logged.size(), 2u + 4u + 5u);
  // A search with rfind that may start only at position 0 is a test for a prefix.
  EXPECT_EQ(logged[0].rfind("RegKey ", 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("Melodora32\\Options"), std::string::npos) << logged[0];
  EXPECT_EQ(logged[1].rfind("RegValue ", 0), 0u) << logged[1];
  // The options key is action 0 and its four values are 1 to 4, so the views key comes at 5. This
  // pins the order: a key is logged before its values, and Options before Views.
  EXPECT_NE(logged[5].find("Melodora32\\Views"), std::string::npos) << logged[5];
  EXPECT_TRUE(h.Boxes().empty());
}

// A plain TEST, not the fixture, because each row needs a machine of its own: keys left by one row
// would count as existing in the next.
TEST(AppSettings, AKeyThatExistsIsLeftAloneAndTheOtherIsStillWritten) {
  struct Case {
    const char* name;
    const char* existing;
    bool migrate;
  };
  for (const Case& c :
       {Case{"options exist, seeding", kOptions, false}, Case{"views exist, seeding", kViews, false},
        Case{"options exist, migrating", kOptions, true}, Case{"views exist, migrating", kViews, true}}) {
    SCOPED_TRACE(c.name);
    testsupport::SetupHarness h;
    common::StartLogging(h.setup, kLog);
    // An existing key with one value of its own: nothing is added to it, not even the values it lacks.
    MakeKey(h.machine, c.existing, "AutoCompact", "7");
    // The file is there in the seeding rows as well, where none of its values may show up. In the
    // migrating rows its AutoCompact=5 must not replace the 7 already in an existing options key.
    h.WriteFile(kIni, "[Options]\r\nAutoCompact=5\r\n[Views]\r\nView1=Mine\r\n");
    if (c.migrate) {
      MigrateAppSettings(h.setup, "C:\\melodora\\");
    } else {
      SeedAppSettings(h.setup);
    }
    EXPECT_EQ(ReadKey(h.machine, c.existing), (Values{{"AutoCompact", "7"}}));
    // This compares pointers, not text. It works because the rows hold the very constants kOptions
    // and kViews.
    Values other = c.existing == kOptions ? kDefaultViews : kDefaultOptions;
    // Migration also brings the file's one entry for the key that was missing: with options
    // present, View1 becomes "Mine"; with views present, AutoCompact becomes "5".
    if (c.migrate) other[c.existing == kOptions ? "View1" : "AutoCompact"] = c.existing == kOptions ? "Mine" : "5";
    EXPECT_EQ(ReadKey(h.machine, c.existing == kOptions ? kViews : kOptions), other);
    const auto actions = platform::support::LogReader::ReadFile(h.Host(kLog).string()).actions;
    // One action for the new key and one for each of its values: 6 when the views are written, 5
    // when the options are. The existing key adds none.
    EXPECT_EQ(actions.size(), 1u + other.size());
    for (const auto& a : actions) {
      // A key that was there before must not be named in the log, or removal would take it away
      // with the rest.
      EXPECT_EQ(a.data.find(c.existing == kOptions ? "Melodora32\\Options" : "Melodora32\\Views"), std::string::npos)
          << a.data;
    }
  }
}

// Entries the file doesn't name, such as AssignArtistTip and View1, keep their defaults beside
// migrated ones. The lower-case [views] and upper-case VIEW2 show that names match without regard
// to case, and View5 that blanks around a value are dropped.
TEST_F(AppSettingsTest, MigrationTakesEachEntryOnItsOwnAndFallsBackPerEntry) {
  const std::string long120(120, 'x');
  h.WriteFile(kIni,
              "; the old program's settings\r\n"
              "[Options]\r\n"
              "SaveViewsOnExit=False\r\n"
              "AutoCompact=\r\n"  // empty: the default
              "CompactCycle=" +
                  long120 +
                  "\r\n"
                  "[views]\r\n"
                  "VIEW2=Genre\\Work\r\n"
                  "View5=  Label\\Everything  \r\n");
  MigrateAppSettings(h.setup, "C:\\melodora\\");
  Values options = kDefaultOptions;
  options["SaveViewsOnExit"] = "False";
  // The 120 characters in the file are cut to 99; an overlong entry is shortened, not replaced by
  // its default.
  options["CompactCycle"] = std::string(99, 'x');
  EXPECT_EQ(Read(kOptions), options);
  Values views = kDefaultViews;
  views["View2"] = "Genre\\Work";
  views["View5"] = "Label\\Everything";
  EXPECT_EQ(Read(kViews), views);
}

TEST_F(AppSettingsTest, AnEntryIsCutAfter99CharactersNotBytes) {
  // Windows-1252 on disk: 120 e-acutes are 120 characters, 240 bytes once read.
  h.WriteFile(kIni, "[Views]\r\nView1=" + std::string(120, '\xE9') + "\r\n");
  MigrateAppSettings(h.setup, "C:\\melodora\\");
  std::string expected;
  // C3 A9 is e-acute in UTF-8, so the expected value is 99 characters in 198 bytes. A cut after 99
  // bytes would leave 49 whole characters and half of another.
  for (int i = 0; i < 99; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(Read(kViews)->at("View1"), expected);
}

TEST_F(AppSettingsTest, SettingsFilesThatGiveNothingFallBackToTheDefaults) {
  struct Case {
    const char* name;
    // No contents means the file is not written at all, which is a different case from an empty
    // file.
    std::optional<std::string> contents;
  };
  // The binary row passes its length explicitly, because a string built from the bare literal
  // would end at the first zero byte and be empty.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"binary", std::string("\x00\x01\xFF[Options\x00]\r\n\x7F=\x00\x00", 20)},
      {"a 10,000-character line", "[Options]" + std::string(10000, 'a') + "\r\n" + std::string(10000, '=') + "\r\n"},
      {"only a Views section with nothing in it", std::string("[Views]\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new machine. On a shared one, the keys made by the first row would be left
    // alone by the later ones, and their fallback would go untested.
    testsupport::SetupHarness fresh;
    if (c.contents) fresh.WriteFile(kIni, *c.contents);
    MigrateAppSettings(fresh.setup, "C:\\melodora\\");
    EXPECT_EQ(ReadKey(fresh.machine, kOptions), kDefaultOptions);
    EXPECT_EQ(ReadKey(fresh.machine, kViews), kDefaultViews);
  }
}

}  // namespace
}  // namespace settings
