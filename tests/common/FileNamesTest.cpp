/*
 * Checks the functions that take file names apart, convert them between long and short form and
 * quote them. Taking the name part and quoting work on the text alone, while the conversions need
 * a harness, because they look the path up on its disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/FileNames.h"
#include "platform/base/RuntimeError.h"
#include "support/SetupHarness.h"

namespace common {
namespace {

// The last separator decides, whichever kind it is: "a:b\c:d" gives "d". A path that ends in a
// separator has an empty name part.
TEST(GetFileNamePart, TakesTheTextAfterTheLastBackslashOrColon) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\SYSTEM\\MLRUNTM.DLL", "MLRUNTM.DLL"},
      {"MLRUNTM.DLL", "MLRUNTM.DLL"},
      {"A:SETUP.LST", "SETUP.LST"},
      {"C:\\Melodora32\\", ""},
      {"C:", ""},
      {"\\\\server\\share\\readme.txt", "readme.txt"},
      {"a:b\\c:d", "d"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileNamePart(c.path), c.expected) << c.path;
}

TEST(ShortAndLongPath, ConvertBackAndForthForAnExistingPath) {
  testsupport::SetupHarness h;
  const std::string longPath = "C:\\Program Files\\Melodora Catalogue\\Read Me First.txt";
  h.WriteFile(longPath, "x");
  const std::string shortPath = GetShortPath(h.setup, longPath);
  EXPECT_NE(shortPath, longPath);
  EXPECT_EQ(shortPath.find(' '), std::string::npos);
  EXPECT_EQ(GetLongPath(h.setup, shortPath), longPath);
  // A path that is already long comes back unchanged.
  EXPECT_EQ(GetLongPath(h.setup, longPath), longPath);
  EXPECT_LE(GetFileNamePart(shortPath).size(), 12u);  // eight, a dot, three
}

TEST(ShortAndLongPath, LimitIsOneOfCharactersNotOfBytes) {
  testsupport::SetupHarness h;
  std::string accented;
  // Each letter is one character but two bytes in UTF-8. The path comes to 186 characters and 346
  // bytes, so a limit between the two lets it pass only when characters are counted.
  for (int k = 0; k < 80; ++k) accented += "\xC3\xA9";
  // About 170 characters, over 330 bytes.
  const std::string longPath = "C:\\" + accented + " one\\" + accented + " two\\file name.txt";
  h.WriteFile(longPath, "x");
  const std::string shortPath = GetShortPath(h.setup, longPath);
  EXPECT_EQ(GetLongPath(h.setup, shortPath), longPath);
}

TEST(ShortAndLongPath, MissingPathIsFileNotFound) {
  testsupport::SetupHarness h;
  // Both conversions must raise the same error rather than return an empty text or the path they
  // were given.
  for (auto convert : {&GetShortPath, &GetLongPath}) {
    try {
      convert(h.setup, "C:\\Program Files\\No Such Thing\\x.txt");
      // Reached only when the conversion returned normally.
      ADD_FAILURE() << "no error raised";
    } catch (const platform::RuntimeError& e) {
      EXPECT_EQ(e.Number(), platform::errFileNotFound);
    }
  }
}

// A tab does not count as a blank, and an empty text stays empty instead of becoming a pair of
// quotes.
TEST(QuoteIfNeeded, QuotesOnlyTextsWithABlankOrAComma) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\QLREMOVE.EXE", "C:\\WINDOWS\\QLREMOVE.EXE"},
      {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
      {"C:\\A,B\\x.exe", "\"C:\\A,B\\x.exe\""},
      {"", ""},
      {"C:\\TAB\there", "C:\\TAB\there"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteIfNeeded(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace common
