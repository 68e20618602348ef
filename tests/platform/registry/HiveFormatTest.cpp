// The hive text format: escapes, value forms, line wrapping, and the errors for files Wine would not write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/Hive.h"

namespace platform::registry::detail {
namespace {

const std::string kHeader = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win32\n";

Hive ParseText(const std::string& body) { return ParseHive(kHeader + body, "system.reg"); }

// Low byte first, so u"a" becomes 61 00. No NUL is added: a case that wants one has to hold it in
// the string and give the length, as in std::u16string(u"def\0", 4), because a bare literal would
// end at its first NUL.
std::vector<BYTE> Utf16Data(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

// The same text can be escaped in two ways: a quote needs a backslash inside a quoted value name
// or text but not in a key name, and square brackets need one only in a key name.
struct EscapeCase {
  std::u16string text;
  bool keyName;
  std::string escaped;
};

// What Wine writes for these characters (checked against its own hive files).
const EscapeCase kEscapes[] = {
    {u"plain text", false, "plain text"},
    {u"a\\b", false, "a\\\\b"},
    {u"say \"hi\"", false, "say \\\"hi\\\""},
    {u"say \"hi\"", true, "say \"hi\""},
    {u"[x]", false, "[x]"},
    {u"[x]", true, "\\[x\\]"},
    {u"\u00e9", false, "\\xe9"},
    {u"\u00e9a", false, "\\x00e9a"},  // a hex digit follows: four digits
    {u"\u00e91", false, "\\x00e91"},
    {u"\u00e9x", false, "\\xe9x"},
    {u"\u20ac1", false, "\\x20ac1"},
    {u"\U0001F600z", false, "\\xd83d\\xde00z"},  // UTF-16 code units
    {u"\u00ff|", false, "\\xff|"},
    {u"\x7f", false, "\x7f"},
    {u"\n\r\t\a\b\v\f\x1b", false, "\\n\\r\\t\\a\\b\\v\\f\\e"},
    {std::u16string(u"a\0b", 3), false, "a\\0b"},
    {std::u16string(u"a\0"
                    u"1",
                    3),
     false, "a\\0001"},  // an octal digit follows: three digits
    {u"\x01"
     u"8",
     false, "\\18"},
    {u"\x01"
     u"7",
     false, "\\0017"},
    {u"\x1f"
     u"a",
     false, "\\37a"},
    {u"k\u00e9y\u20ac1\tz", true, "k\\xe9y\\x20ac1\\tz"},
};

// Checks both directions from one table: EscapeName has to give the listed text, and the parser
// has to turn that text back into the original characters.
TEST(HiveText, EscapesAsWineAndReadsBack) {
  for (const auto& c : kEscapes) {
    std::string escaped = EscapeName(c.text, c.keyName);
    EXPECT_EQ(escaped, c.escaped);
    // Read back from the place the text would stand in: a key name or a value name and its data.
    Hive h = c.keyName ? ParseText("\n[" + escaped + "] 0\n")
                       : ParseText("\n[K] 0\n\"" + escaped + "\"=\"" + escaped + "\"\n");
    // An escape that ended the key name too early would already show here as a missing or
    // additional key, before the names are compared.
    ASSERT_EQ(h.root->subkeys.size(), 1u) << c.escaped;
    const Key& k = *h.root->subkeys[0];
    if (c.keyName) {
      EXPECT_EQ(k.name, c.text) << c.escaped;
    } else {
      ASSERT_EQ(k.values.size(), 1u);
      EXPECT_EQ(k.values[0].name, c.text) << c.escaped;
      // The quoted form leaves out the closing NUL and the parser puts it back, so the text u"a"
      // is read as the four bytes 61 00 00 00.
      std::u16string withNul = c.text;
      withNul += u'\0';
      EXPECT_EQ(k.values[0].data, Utf16Data(withNul)) << c.escaped;
    }
  }
}

// The line field is the entire output for the value, with its final newline and, for long hex
// data, each backslash, line break and two-blank indent.
struct ValueCase {
  const char* what;
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
  std::string line;
};

std::vector<BYTE> Bytes(std::size_t n, BYTE b) { return std::vector<BYTE>(n, b); }
std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The form depends on the data as well as on the type: REG_SZ without a closing NUL and a
// REG_DWORD of three bytes both fall back to hex(type), since the usual form could not give the
// same bytes back.
TEST(HiveText, ValueFormsAsWineWritesThem) {
  // The wrap cases follow from counting: "b23"=hex: takes 10 characters and 22 bytes of "01," take
  // 66, which makes exactly 76 and does not break. With 24 bytes the 23rd comma brings the line to
  // 79, so the last byte wraps. A continued line starts with two blanks and breaks after 25 bytes,
  // at 77. Three escaped letters count as the 12 characters written, not as 3.
  const ValueCase cases[] = {
      {"default value", u"", REG_SZ, Utf16Data(std::u16string(u"def\0", 4)), "@=\"def\"\n"},
      {"text", u"n", REG_SZ, Utf16Data(std::u16string(u"a\"b\0", 4)), "\"n\"=\"a\\\"b\"\n"},
      {"empty text", u"n", REG_SZ, Utf16Data(std::u16string(u"\0", 1)), "\"n\"=\"\"\n"},
      {"text without NUL", u"n", REG_SZ, Utf16Data(u"a"), "\"n\"=hex(1):61,00\n"},
      {"expandable", u"x", REG_EXPAND_SZ, Utf16Data(std::u16string(u"%P%;x\0", 6)), "\"x\"=str(2):\"%P%;x\"\n"},
      {"multi", u"m", REG_MULTI_SZ, Utf16Data(std::u16string(u"a\0b\0\0", 5)), "\"m\"=str(7):\"a\\0b\\0\"\n"},
      {"empty multi", u"m", REG_MULTI_SZ, Utf16Data(std::u16string(u"\0", 1)), "\"m\"=str(7):\"\"\n"},
      {"dword", u"d", REG_DWORD, {0x2a, 0, 0, 0}, "\"d\"=dword:0000002a\n"},
      {"short dword", u"d", REG_DWORD, {1, 2, 3}, "\"d\"=hex(4):01,02,03\n"},
      {"big-endian dword", u"d", REG_DWORD_BIG_ENDIAN, {5, 0, 0, 0}, "\"d\"=hex(5):05,00,00,00\n"},
      {"qword", u"q", REG_QWORD, {0x2a, 0, 0, 0, 0, 0, 0, 0}, "\"q\"=hex(b):2a,00,00,00,00,00,00,00\n"},
      {"none", u"z", REG_NONE, {0x30, 0}, "\"z\"=hex(0):30,00\n"},
      {"empty binary", u"b", REG_BINARY, {}, "\"b\"=hex:\n"},
      // Wine breaks a hex line as soon as it is longer than 76 characters.
      {"23 bytes fit", u"b23", REG_BINARY, Bytes(23, 1), "\"b23\"=hex:" + Repeat("01,", 22) + "01\n"},
      {"24 bytes wrap", u"b24", REG_BINARY, Bytes(24, 1), "\"b24\"=hex:" + Repeat("01,", 23) + "\\\n  01\n"},
      {"49 bytes, three lines", u"b49", REG_BINARY, Bytes(49, 1),
       "\"b49\"=hex:" + Repeat("01,", 23) + "\\\n  " + Repeat("01,", 25) + "\\\n  01\n"},
      {"long name wraps at once", std::u16string(80, u'a'), REG_BINARY, Bytes(3, 1),
       "\"" + std::string(80, 'a') + "\"=hex:01,\\\n  01,01\n"},
      {"escaped name counts as written", u"\u00e9\u00e9\u00e9", REG_BINARY, Bytes(21, 1),
       "\"\\xe9\\xe9\\xe9\"=hex:" + Repeat("01,", 20) + "\\\n  01\n"},
  };
  for (const auto& c : cases) {
    // The second field is the folded name, which has to belong to the first one; the parser is not
    // involved yet, so the test supplies it.
    Value v{c.name, Fold(c.name), c.type, c.data};
    std::string out;
    RenderValue(out, v);
    EXPECT_EQ(out, c.line) << c.what;
    // The rendered line goes under a key of its own and is parsed again, so a wrapped value also
    // proves that its continuation lines are joined to the same bytes.
    Hive h = ParseText("\n[K] 0\n" + out);
    ASSERT_EQ(h.root->subkeys.size(), 1u) << c.what;
    ASSERT_EQ(h.root->subkeys[0]->values.size(), 1u) << c.what;
    const Value& back = h.root->subkeys[0]->values[0];
    EXPECT_EQ(back.name, c.name) << c.what;
    EXPECT_EQ(back.type, c.type) << c.what;
    EXPECT_EQ(back.data, c.data) << c.what;
  }
}

// Folding decides the order: '_' (0x5F) comes after 'Z' (0x5A) but before 'a' (0x61), so "_u"
// precedes "Zed" only because "Zed" is compared as "zed". The default value has an empty name and
// therefore comes first.
TEST(HiveText, KeysAndValuesInWineOrder) {
  // Wine compares lower-cased names: '_' and '[' sort before letters, non-ASCII after them.
  Hive h = ParseText(
      "\n[B] 0\n\"Zed\"=\"\"\n\"_u\"=\"\"\n\"\\xe9\"=\"\"\n\"a\"=\"\"\n@=\"\"\n"
      "\n[a\\\\x] 0\n\n[_] 0\n");
  // After sorting, index 2 is the key "B", the one that holds the values, although it stood first
  // in the text.
  std::vector<std::u16string> keys, values;
  for (const auto& k : h.root->subkeys) keys.emplace_back(k->name);
  for (const auto& v : h.root->subkeys[2]->values) values.push_back(v.name);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"_", u"a", u"B"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"", u"_u", u"a", u"Zed", u"\u00e9"}));
  // Rendering everything afresh puts them in that order; the intermediate key "a" has no block of its own.
  std::string fresh = RenderHive(h, false, false);
  EXPECT_NE(fresh.find("\n[_] 0\n#time=19db1ded53e8000\n\n[a\\\\x] 0\n"), std::string::npos) << fresh;
  EXPECT_LT(fresh.find("@=\"\"\n\"_u\""), fresh.find("\"Zed\"=\"\"\n\"\\xe9\""));
}

TEST(HiveText, ManyNamesLongAndShortAllReadBackAndRenderAsTheyWere) {
  // Enough names to fill several of the hive's name chunks, with names far longer than any chunk keeps beside
  // others, also between them; then keys added and removed after loading.
  std::string body;
  std::vector<std::u16string> names;
  // Adding 100000 gives every number six digits, so the order of creation is also the sorted
  // order. Four names, at i = 7, 1507, 3007 and 4507, get a tail of 3000 + i letters.
  for (int i = 0; i < 6000; ++i) {
    std::string name = "K" + std::to_string(100000 + i);
    if (i % 1500 == 7) name += std::string(3000 + i, 'x');
    names.emplace_back(name.begin(), name.end());
    body +=
        "\n[" + name + "] 0\n#time=19db1ded53e8000\n\"v\"=dword:" + std::string(7, '0') + std::to_string(i % 10) + "\n";
  }
  Hive h = ParseText(body);
  ASSERT_EQ(h.root->subkeys.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(h.root->subkeys[i]->name, names[i]) << i;
  // The body was built in the rendered form already (sorted keys, a #time line, eight dword
  // digits), so rendering from the parsed data has to give the same text byte for byte.
  EXPECT_TRUE(RenderHive(h, false, false) == kHeader + body);

  // "K100005a" sorts after "K100005" and before "K100006", hence index 6. The new name is stored
  // through the hive's own names object, which is why that is passed along.
  Key* added = h.root->AddSubkey(u"K100005a", *h.names);
  EXPECT_EQ(h.root->subkeys[6]->name, u"K100005a");
  EXPECT_EQ(h.root->FindSubkey(u"k100005a"), added);
  // Removing the first key shifts its siblings down by one, yet the pointer in added must still
  // identify its key for the next call.
  h.root->RemoveSubkey(h.root->subkeys[0].get());
  h.root->RemoveSubkey(added);
  ASSERT_EQ(h.root->subkeys.size(), names.size() - 1);
  // With names[0] gone and the added key removed again, each remaining name stands one place lower
  // than in the list.
  for (std::size_t i = 1; i < names.size(); ++i) ASSERT_EQ(h.root->subkeys[i - 1]->name, names[i]) << i;
}

TEST(HiveText, KeepsOptionLinesAndUnchangedText) {
  // Untidy but valid text (no key time, short dword, an unknown option) is kept as it was.
  const std::string body =
      "\n[Software\\\\A]\n#class=\"x\"\n#future option\n\"d\"=dword:2a\n"
      "\n[Software\\\\B] 1700000000\n#time=1d9f5a1b2c3d4e5\n#link\n\"SymbolicLinkValue\"=hex(6):5c,00\n";
  Hive h = ParseText(body);
  // With the second argument true, blocks that have not changed are written with the text they
  // were read from; with false, as further down, "dword:2a" comes out as "dword:0000002a".
  EXPECT_EQ(RenderHive(h, true, false), kHeader + body);
  const Key& a = *h.root->subkeys[0]->subkeys[0];
  // Lines starting with '#' that the parser does not know are kept word for word and in order,
  // while #link sets the link flag.
  EXPECT_EQ(a.options, (std::vector<std::string>{"#class=\"x\"", "#future option"}));
  EXPECT_FALSE(a.link);
  EXPECT_TRUE(h.root->subkeys[0]->subkeys[1]->link);
  // Rendered afresh, a key keeps its option lines after its #time.
  std::string fresh = RenderHive(h, false, false);
  EXPECT_NE(fresh.find("#class=\"x\"\n#future option\n\"d\"=dword:0000002a\n"), std::string::npos) << fresh;
}

// The line is counted from 1 over the whole text, header included, and is the line where the
// parser gives up, not the one where the key or value began.
struct BrokenCase {
  const char* what;
  std::string text;  // the whole file
  int line;
};

TEST(HiveText, RefusesFilesWineWouldNotWrite) {
  const std::string h = kHeader;  // four lines
  const BrokenCase cases[] = {
      {"empty file", "", 1},
      {"other format", "REGEDIT4\n", 1},
      {"cut inside a line", h + "\n[K] 0\n\"x\"=\"ab", 7},
      {"cut after a continuation", h + "\n[K] 0\n\"x\"=hex:01,\\\n", 8},
      {"unterminated text", h + "\n[K] 0\n\"x\"=\"ab\n", 7},
      {"unterminated key name", h + "\n[K\\\\L 0\n", 6},
      {"unknown escape", h + "\n[K] 0\n\"x\"=\"a\\qb\"\n", 7},
      {"backslash at the end", h + "\n[K] 0\n\"x\"=\"a\\", 7},
      {"\\x without digits", h + "\n[K] 0\n\"x\"=\"a\\xg\"\n", 7},
      {"unknown value syntax", h + "\n[K] 0\n\"x\"=foo:12\n", 7},
      {"dword too long", h + "\n[K] 0\n\"x\"=dword:123456789\n", 7},
      {"bad hex byte", h + "\n[K] 0\n\"x\"=hex:0g\n", 7},
      {"text after a value", h + "\n[K] 0\n\"x\"=\"a\" junk\n", 7},
      {"missing =", h + "\n[K] 0\n\"x\"\"a\"\n", 7},
      {"raw control character", h + "\n[K] 0\n\"x\"=\"a\tb\"\n", 7},
      {"stray line in a key", h + "\n[K] 0\nvalue=1\n", 7},
      {"stray line before the keys", h + "\"x\"=\"y\"\n", 5},
      {"bad key time", h + "\n[K] soon\n", 6},
      {"empty key name part", h + "\n[K\\\\\\\\L] 0\n", 6},
      {"line count runs through wrapped values", h + "\n[K] 0\n\"b\"=hex:01,\\\n  02,\\\n  03\n\n[L] 0\n\"y\"=wrong\n",
       12},
      {"unknown architecture", "WINE REGISTRY Version 2\n#arch=arm\n", 2},
  };
  for (const auto& c : cases) {
    try {
      // The path is only a label that the error has to carry; the text to parse is the first
      // argument. A case that is wrongly accepted is recorded and the loop goes on to the others.
      ParseHive(c.text, "/prefix/system.reg");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const HiveError& e) {
      EXPECT_EQ(e.Line(), c.line) << c.what << ": " << e.what();
      EXPECT_EQ(e.File(), "/prefix/system.reg") << c.what;
    }
  }
}

}  // namespace
}  // namespace platform::registry::detail
