/*
 * Checks text helpers for conversion between UTF-8, the ANSI code page and UTF-16, for comparing
 * and searching without regard to case, and for trimming blanks.
 */
#include <gtest/gtest.h>

#include "platform/base/Text.h"

namespace platform::text {
namespace {

TEST(Text, AnsiRoundTripsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(AnsiToUtf8("\x80\xe9"), "\u20ac\u00e9");
}

TEST(Text, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToAnsi("a\u4e2db"), "a?b");
  EXPECT_EQ(AnsiLength("caf\u00e9"), 4u);
}

TEST(Text, Utf16RoundTripsIncludingSurrogatePairs) {
  std::string s = "x\u00e9\u20ac\U0001F3B5";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  // Three characters take one unit each and the last, above U+FFFF, takes a surrogate pair: 3 + 2
  // = 5.
  EXPECT_EQ(Utf8ToUtf16(s).size(), 5u);
}

TEST(Text, CaseFoldsAsciiAndLatin1Only) {
  EXPECT_TRUE(EqualsNoCase("SETUP.LST", "setup.lst"));
  EXPECT_TRUE(EqualsNoCase("\u00c9T\u00c9", "\u00e9t\u00e9"));
  EXPECT_FALSE(EqualsNoCase("a", "ab"));
  EXPECT_EQ(ToUpper("stra\u00dfe \u00e9"), "STRA\u00dfE \u00c9");  // sharp s has no single upper case letter
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  // The seven characters before the dollar sign put the match at offset 7, counted from zero.
  EXPECT_EQ(FindNoCase("c:\\Dir\\$(WINSYSPATHSYSFILE)", "$(WinSysPathSysFile)"), 7u);
}

TEST(Text, TrimsBlanksButNotTabs) {
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimLeadingBlanks("  a "), "a ");
}

}  // namespace
}  // namespace platform::text
