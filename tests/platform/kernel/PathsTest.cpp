/*
 * Pins down the kernel's path rules through tables of inputs and expected results: 8.3 short names
 * and their aliases, DOS wildcard matching, full-path parsing and copying into caller buffers. The
 * alias tests feed generated names back into the validity check, so the two functions have to
 * agree with each other. The full-path tests resolve relative input through a CurrentDirectories
 * object that has to be filled first, and read failures from an error out-parameter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/Paths.h"

namespace platform::kernel {
namespace {

TEST(ShortNames, ValidNamesAreTheirOwnAlias) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"README.TXT", true},   {"readme.txt", true}, {"SETUP", true},
      {"A.B", true},          {"ABCDEFGHI", false}, {"ABCDEFGH.TEXT", false},
      {"a.b.c", false},       {"a b", false},       {"x.html", false},
      {".", false},           {"..", false},        {"+A", false},
      {"NAME.", false},       {"", false},          {"~1", true},
      {"caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidShortName(c.name), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(ShortNameFor(c.name), c.name);
    }
  }
}

TEST(ShortNames, LongNamesGetAStableAlias) {
  struct Case {
    const char* name;
    const char* prefix;  // the alias up to and including '~'
    const char* ext;     // what follows the two hash characters
  };
  // The extension is what follows the last dot, cut to three characters, and other dots are
  // dropped: "my.archive.tar.gz" gives "MYARC~", two hash characters and ".GZ". A leading dot
  // starts no extension, as ".profile" shows.
  const Case cases[] = {
      {"Program Files", "PROGR~", ""},
      {"Melodora32.exe", "MELOD~", ".EXE"},
      {".profile", "PROFI~", ""},
      {"a+b;c.txt", "A_B_C~", ".TXT"},
      {"\xC3\xA9"
       "clair.document",
       "_CLAI~", ".DOC"},
      {"x.html", "X~", ".HTM"},
      {"my.archive.tar.gz", "MYARC~", ".GZ"},
      {"...", "_~", ""},
  };
  for (const Case& c : cases) {
    std::string alias = ShortNameFor(c.name);
    EXPECT_TRUE(IsValidShortName(alias)) << c.name << " -> " << alias;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(alias.rfind(c.prefix, 0), 0u) << c.name << " -> " << alias;
    // Skips the prefix and the two hash characters: for "PROGR~" that is 6 + 2 = 8, the full
    // length of a base name. An alias shorter than this would make substr throw.
    EXPECT_EQ(alias.substr(std::strlen(c.prefix) + 2), c.ext) << c.name << " -> " << alias;
    // The name alone decides, whatever its case.
    EXPECT_EQ(ShortNameFor(c.name), alias);
  }
  EXPECT_EQ(ShortNameFor("program files"), ShortNameFor("PROGRAM FILES"));
  // Names that agree in their first characters still get different aliases.
  EXPECT_NE(ShortNameFor("Program Files"), ShortNameFor("Program Files (x86)"));
  EXPECT_NE(ShortNameFor("Melodora32 Help.hlp"), ShortNameFor("Melodora32 Setup.hlp"));
}

TEST(Wildcards, DosMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "abc", true},
      {"*.*", "a.b", true},
      {"*", "readme.txt", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"*.TXT", "notes.txt", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"???.txt", "ab.txt", true},
      {"???.txt", "abcd.txt", false},
      {"*.", "readme", true},
      {"*.", "readme.txt", false},
      {"set*.lst", "SETUP.LST", true},
      {"x.*", "x", true},
      {"x.*", "x.y", true},
      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbc", false},
      {"f?le*", "FILE1.DAT", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FullPath, NormalisesAgainstTheCurrentDirectories) {
  CurrentDirectories cwd;
  LONG err = 0;
  auto win = ParseFullPath("C:\\windows", cwd, err);
  ASSERT_TRUE(win);
  // Relative names need a directory to start from, so this comes before the table; the assertion
  // above guards the dereference.
  cwd.SetDirOf(*win);
  // Each drive keeps its own directory. Setting D: does not make it the current drive: "file.txt"
  // below still lands in C:\windows, while "D:y" uses D:\data and E:, never set, starts at its
  // root.
  cwd.SetDirOf(*ParseFullPath("D:\\data", cwd, err));
  struct Case {
    const char* in;
    const char* out;
  };
  // ".." stops at the root, and for a UNC path the root is the share itself. Trailing dots and
  // spaces are stripped from each component, so "a. " becomes "a" and "..." disappears altogether.
  const Case cases[] = {
      {"C:\\a\\b", "C:\\a\\b"},
      {"c:/a//b/", "C:\\a\\b\\"},
      {"C:\\a\\..\\..\\..\\b", "C:\\b"},
      {"C:\\a\\.\\b\\.", "C:\\a\\b"},
      {"file.txt", "C:\\windows\\file.txt"},
      {"..\\..\\..\\up", "C:\\up"},
      {"\\x", "C:\\x"},
      {"D:y", "D:\\data\\y"},
      {"D:", "D:\\data"},
      {"E:z", "E:\\z"},
      {"C:\\a. \\b  ", "C:\\a\\b"},
      {"C:\\a\\...\\b", "C:\\a\\b"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"//server/share", "\\\\server\\share\\"},
      {"..", "C:\\"},
  };
  for (const Case& c : cases) {
    auto p = ParseFullPath(c.in, cwd, err);
    ASSERT_TRUE(p) << c.in;
    EXPECT_EQ(p->ToString(), c.out) << c.in;
  }
}

TEST(FullPath, RejectsWhatWindowsRejects) {
  CurrentDirectories cwd;
  const char* cases[] = {"",           "C:\\a<b",      "C:\\a>b",        "C:\\a\"b",   "C:\\a|b",
                         "C:\\a?b",    "C:\\a*b",      "C:\\a\\b:c",     "ab:c",       "C:\\a\x01z",
                         "\\\\server", "\\\\?\\C:\\x", "\\\\.\\pipe\\x", "\\\\\\share"};
  for (const char* c : cases) {
    // Reset for each case, so that a code left by the previous one cannot satisfy the check.
    LONG err = 0;
    EXPECT_FALSE(ParseFullPath(c, cwd, err)) << c;
    EXPECT_EQ(err, ERROR_INVALID_NAME) << c;
  }
}

TEST(Buffers, WindowsCopyRules) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // Four bytes just hold three characters and the NUL; on success the count leaves the NUL out.
  EXPECT_EQ(CopyToBuffer("abc", buf, 4), 3u);
  EXPECT_STREQ(buf, "abc");
  // Refilled so that an untouched buffer shows 'x' and not the 'a' of the call before.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CopyToBuffer("abc", buf, 3), 4u);  // too small: the size needed, nothing copied
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(CopyToBuffer("abc", nullptr, 0), 4u);
}

}  // namespace
}  // namespace platform::kernel
