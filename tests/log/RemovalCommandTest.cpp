// The removal utility's command line, character for character.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "log/RemovalCommand.h"
#include "platform/base/RuntimeError.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Paths.h"
#include "support/SetupHarness.h"

namespace setuplog {
namespace {

// The blanks matter as much as the words. One blank follows the quoted log name in every row; -e
// and -f come only with a nonzero code, and -w brings a blank of its own. So code 0 with pid 7 has
// two blanks before -w, and code 0 without a pid ends in the single trailing one.
TEST(RemovalCommandLine, IsBuiltExactly) {
  struct Case {
    // The rows expect quotes around the program's path when it holds a blank or a comma, and none
    // otherwise; the log name is quoted in every row.
    const char* exe;
    std::int16_t code;
    // The pid must print as unsigned: 2147483648 would come out negative from a signed 32-bit
    // value.
    std::optional<std::uint32_t> pid;
    const char* expected;
  };
  const char* log = "C:\\Program Files\\Melodora32\\QLREMOVE.LOG";
  const Case cases[] = {
      // The uninstall entry: no error, no wait; the line ends with a blank.
      {"C:\\WINDOWS\\QLREMOVE.EXE", 0, std::nullopt,
       "C:\\WINDOWS\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" "},
      {"C:\\Setup Files\\QLREMOVE.EXE", 0, std::nullopt,
       "\"C:\\Setup Files\\QLREMOVE.EXE\" -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" "},
      {"C:\\SETUP,1\\QLREMOVE.EXE", 0, std::nullopt,
       "\"C:\\SETUP,1\\QLREMOVE.EXE\" -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" "},
      // After a failure: the reason and -f, and the process to wait for.
      {"C:\\WINDOWS\\QLREMOVE.EXE", 1, 1234,
       "C:\\WINDOWS\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" -e 1 -f -w  1234"},
      {"C:\\WINDOWS\\QLREMOVE.EXE", 2, 4294967295u,
       "C:\\WINDOWS\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" -e 2 -f -w  4294967295"},
      {"C:\\WINDOWS\\QLREMOVE.EXE", 3, 2147483648u,
       "C:\\WINDOWS\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" -e 3 -f -w  2147483648"},
      {"C:\\WINDOWS\\QLREMOVE.EXE", 0, 7,
       "C:\\WINDOWS\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\"  -w  7"},
      {"C:\\WINDOWS\\QLREMOVE.EXE", 3, std::nullopt,
       "C:\\WINDOWS\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora32\\QLREMOVE.LOG\" -e 3 -f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatRemovalCommandLine(c.exe, log, c.code, c.pid), c.expected);
  }
}

TEST(RemovalCommandLine, NamesTheLogByItsLongFormAndWaitsForThisProcess) {
  testsupport::SetupHarness h;
  h.WriteFile("C:\\Program Files\\Melodora Catalogue\\QLREMOVE.LOG", "");
  const auto shortLog = h.machine.ShortPath("C:\\Program Files\\Melodora Catalogue\\QLREMOVE.LOG");
  ASSERT_TRUE(shortLog.has_value());
  // If both names were equal, the expectations below would pass even with no conversion from short
  // to long.
  ASSERT_NE(*shortLog, "C:\\Program Files\\Melodora Catalogue\\QLREMOVE.LOG");

  // Without the fifth argument no -w part appears; passing true below adds the pid that the
  // harness machine reports.
  EXPECT_EQ(BuildRemovalCommandLine(h.setup, "C:\\windows\\QLREMOVE.EXE", *shortLog, 0),
            "C:\\windows\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora Catalogue\\QLREMOVE.LOG\" ");
  EXPECT_EQ(BuildRemovalCommandLine(h.setup, "C:\\windows\\QLREMOVE.EXE", *shortLog, 2, true),
            "C:\\windows\\QLREMOVE.EXE -n \"C:\\Program Files\\Melodora Catalogue\\QLREMOVE.LOG\" -e 2 -f -w  " +
                std::to_string(h.machine.GetCurrentProcessId()));
}

TEST(RemovalCommandLine, MissingLogIsFileNotFound) {
  testsupport::SetupHarness h;
  try {
    BuildRemovalCommandLine(h.setup, "C:\\windows\\QLREMOVE.EXE", "C:\\windows\\NOLOG.LOG", 1, true);
    // Reached only when the call returns; without it a missing error would let the test pass.
    ADD_FAILURE() << "no error raised";
  } catch (const platform::RuntimeError& e) {
    EXPECT_EQ(e.Number(), platform::errFileNotFound);
  }
}

TEST(RemovalCommandLine, LogNameWithAQuoteCannotSmuggleOptions) {
  // Set between the quotes after -n, this name would close them after x and leave -e 9 standing as
  // an option of its own.
  testsupport::SetupHarness h;
  // Only the host can make such a name; Windows reaches it through its short alias.
  const std::string odd = "x\" -e 9 \"y.log";
  std::filesystem::create_directories(h.Host("C:\\windows"));
  {
    std::FILE* f = std::fopen((h.Host("C:\\windows") / odd).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const std::string alias = "C:\\windows\\" + platform::kernel::ShortNameFor(odd);
  // The alias must reach the file just made; otherwise the error expected below could come from a
  // plain missing file and prove nothing about the quote.
  ASSERT_TRUE(h.Exists(alias)) << alias;
  try {
    const std::string line = BuildRemovalCommandLine(h.setup, "C:\\windows\\QLREMOVE.EXE", alias, 0);
    ADD_FAILURE() << "built " << line;
  } catch (const platform::RuntimeError& e) {
    EXPECT_EQ(e.Number(), platform::errFileNotFound);
  }
}

}  // namespace
}  // namespace setuplog
