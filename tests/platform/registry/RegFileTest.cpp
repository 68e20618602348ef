// The built-in regedit merge against Wine's own: each registry file is merged by us into a copy of a booted
// prefix and by "wine regedit /S" into another copy, and the keys and values below the test roots must agree
// (timestamps aside).
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "platform/registry/Hive.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Utf16File(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text::Utf8ToUtf16(Crlf(utf8))) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"values", Crlf(R"(REGEDIT4

; a comment
[HKEY_CURRENT_USER\Software\T\Values]
"s"="a \"q\" b\\c"
@="default"
"d"=dword:0000002a
"D"=dword:FFFFFFFF
"h"=hex:01,02,ff
"hc"=hex:01,02,\
  03,04
"x2"=hex(2):25,54,45,4d,50,25,00
"x7"=hex(7):61,00,62,00,00
"x1"=hex(1):41,42
"x0"=hex(0):
"xb"=hex(b):01,00,00,00,00,00,00,00
"x4"=hex(4):01,02,03,04
"x4s"=hex(4):01
"e"=""
  "sp" = "spaced"
"ansi"=")"
                      "\xe9\x80"
                      R"("
"hx"=hex(2):e9,80,00
"ht"=hex:01,02 ; trailing
""="empty name is the default"
)")},
      {"escapes and notations", Crlf(R"(REGEDIT4
[HKEY_CURRENT_USER\Software\T\Notation]
"n1\"q"="a"
"n2\\b"="a"
"n3\n"="a"
"n4\0"="a"
"s1"="a\nb\rc"
"s2"="a\0b"
"s3"="a\tb"
"s5"="a" ; comment
"s6"="a" junk
"s10"="a\"
"d1"=dword:1 ; c
"d2"=dword:0x10
"d3"=dword:-1
"d5"=dword:0000002a junk
"d6"=dword:
"d8"=dword:AbCdEf12
"d9"=dword:000000001
"dsp"=dword: 0000002a
"dup"=DWORD:00000001
"h1"=hex:01, 02
"h2"=hex:1,2
"h3"=hex:123
"h4"=hex:01,02,
"h7"=hex:01,02 junk
"h8"=hex:01,,02
"h9"=hex:01 02
"c1"=hex:01,\
; a comment between
  02
"c2"=hex:01,\

  02
"c3"=hex:01,\ ; comment
  02
"c5"=hex:01\
  ,02
"c6"=hex:01,\
"swallowed"="x"
"q"=qword:1
"sq"='a'
"xA"=HEX(2):41,00
"xB"=hex(02):41,00
"xC"=hex(0x2):41,00
"xE"=hex():41
"xF"=hex(g):41
"xG"=hex(2) :41
"t1"=hex(+2):41,00
"t2"=hex(-1):41
"t3"=hex(-80000001):41
"t4"=hex( ):41
"t5"=hex(100000):01
"tab"	=	"x"
#hash="x"
garbage line
"end"=hex:01,\
)")},
      {"keys and roots", Crlf(R"(REGEDIT4
"before"="any key"
[hkey_current_user\Software\T\Lower]
"a"="b"
[HKEY_CURRENT_USER\Software\T\Trail\]
"a"="b"
[HKEY_CURRENT_USER\Software\\T\\Double]
"a"="b"
  [HKEY_CURRENT_USER\Software\T\Indented] ; comment
"a"="b"
[HKEY_CURRENT_USER\Software\T\Junk] junk
"a"="b"
[ HKEY_CURRENT_USER\Software\T\Spaced]
"stays in Junk"="x"
[HKEY_CURRENT_USER\Software\T\Blank ]
"a"="b"
[HKEY_CURRENT_USER\Software\T\a]b]
"a"="b"
[HKEY_CURRENT_USER\Software\T\Unclosed
"stays in a]b"="x"
[HKEY_FOO\Software\T\Foo]
"lost"="x"
[HKLM\Software\T\Abbreviated]
"lost"="x"
[FOO\Software\T]
"lost too"="x"
[HKEY_CLASSES_ROOT\T.Cls]
@="class"
[HKEY_LOCAL_MACHINE\Software\T\Machine]
"a"="b"
[HKEY_USERS\.Default\Software\T]
"a"="b"
[HKEY_CURRENT_CONFIG\Software\T]
"a"="b"
[HKEY_CURRENT_USER\Software\T\Empty]
)")},
      {"deletions", Crlf(R"(REGEDIT4
[HKEY_CURRENT_USER\Software\T\Del\A\B]
"v"="1"
[HKEY_CURRENT_USER\Software\T\Del\C]
"v"="1"
"w"="2"
"x"="3"
"y"="4"
@="x"
[-HKEY_CURRENT_USER\Software\T\Del\A]
"after a deletion"="goes nowhere"
[HKEY_CURRENT_USER\Software\T\Del\C]
"v"=-
"w"= -  ; comment
"x"=- junk
@=-
"missing"=-
[-HKEY_CURRENT_USER\Software\T\Del\Nope]
[- HKEY_CURRENT_USER\Software\T\Del\C]
[HKEY_CURRENT_USER\Software\T\Del\D\E]
[-HKEY_CURRENT_USER\Software\T\Del\D\]
)")},
      {"unicode", Utf16File("Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\T\\Uni\\\xc3\xa9\xe2\x82\xac]\n"
                            "\"\xc3\xbc\"=\"\xce\xa9mega\"\n"
                            "\"x2\"=hex(2):25,00,54,00,00,00\n"
                            "\"x7\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
                            "\"h\"=hex:01,\\\n  02\n")},
      {"version 5 header in an ANSI file", Crlf("Windows Registry Editor Version 5.00\n"
                                                "[HKEY_CURRENT_USER\\Software\\T\\V5]\n"
                                                "\"x2\"=hex(2):25,00,54,00,00,00\n\"s\"=\"\xe9\"\n")},
      {"REGEDIT4 header in a UTF-16 file", Utf16File("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\T\\U4]\n"
                                                     "\"x2\"=hex(2):41,00,00,00\n")},
      {"LF line ends", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\T\\LF]\n\"h\"=hex:01,\\\n  02\n"},
      {"CR line ends", "REGEDIT4\r[HKEY_CURRENT_USER\\Software\\T\\CR]\r\"v\"=\"1\"\r"},
      {"no end of line", "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\T\\NoEol]\r\n\"v\"=\"1\""},
      {"blanks before the header", Crlf("  REGEDIT4\n[HKEY_CURRENT_USER\\Software\\T\\H]\n\"v\"=\"1\"\n")},
      {"no header", Crlf("[HKEY_CURRENT_USER\\Software\\T\\H]\n\"v\"=\"1\"\n")},
      {"blank line before the header", Crlf("\nREGEDIT4\n[HKEY_CURRENT_USER\\Software\\T\\H]\n\"v\"=\"1\"\n")},
      {"header with trailing blanks", Crlf("REGEDIT4  \n[HKEY_CURRENT_USER\\Software\\T\\H]\n\"v\"=\"1\"\n")},
      {"header in small letters", Crlf("regedit4\n[HKEY_CURRENT_USER\\Software\\T\\H]\n\"v\"=\"1\"\n")},
      {"UTF-8 byte-order mark", Crlf("\xEF\xBB\xBFREGEDIT4\n[HKEY_CURRENT_USER\\Software\\T\\H]\n\"v\"=\"1\"\n")},
      {"empty file", ""},
  };
  return cases;
}

// What lies below the test roots: folded key path -> "name|type|data hex" lines, for keys that have values or
// no sub keys (Wine writes no others).
using Tree = std::map<std::u16string, std::vector<std::string>>;

void Collect(const detail::Key& k, const std::u16string& path, Tree& out) {
  if (!k.values.empty() || k.subkeys.empty()) {
    std::vector<std::string>& values = out[path];
    for (const detail::Value& v : k.values) {
      std::string line = text::Utf16ToUtf8(v.name) + "|" + std::to_string(v.type) + "|";
      for (BYTE b : v.data) {
        static const char* digits = "0123456789abcdef";
        line += digits[b >> 4];
        line += digits[b & 15];
      }
      values.push_back(line);
    }
  }
  for (const auto& child : k.subkeys) Collect(*child, path + u"\\" + detail::Fold(child->name), out);
}

Tree TestTree(const fs::path& prefix) {
  Tree all;
  for (const char* file : {"system.reg", "user.reg", "userdef.reg"}) {
    detail::Hive hive = detail::ParseHive(ReadFile(prefix / file), prefix / file);
    Collect(*hive.root, text::Utf8ToUtf16(file), all);
  }
  Tree below;
  for (auto& [path, values] : all) {
    for (std::u16string_view root :
         {u"\\software\\t", u"\\software\\wow6432node\\t", u"\\software\\classes\\t.cls",
          u"\\software\\classes\\clsid\\t", u"\\software\\classes\\interface\\t",
          u"\\software\\classes\\wow6432node\\t.cls", u"\\software\\classes\\wow6432node\\clsid\\t",
          u"\\software\\classes\\wow6432node\\interface\\t",
          u"\\system\\currentcontrolset\\hardware profiles\\current\\software\\t"}) {
      std::size_t at = path.find(root);
      if (at != std::u16string::npos && (path.size() == at + root.size() || path[at + root.size()] == u'\\')) {
        below[path] = values;
      }
    }
  }
  return below;
}

std::string Show(const Tree& t) {
  std::string out;
  for (const auto& [path, values] : t) {
    out += text::Utf16ToUtf8(path) + "\n";
    for (const auto& v : values) out += "    " + v + "\n";
  }
  return out;
}

class RegFileAgainstWine : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RegFileAgainstWine, SameKeysAndValuesAsWineRegedit) {
  const Case& c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  auto tmpl = testsupport::TemplatePrefix("win32");
  ML_REQUIRE_PEER(tmpl, "Wine's 32-bit loader cannot boot a prefix here (Debian wine32)");
  TempDir dir;
  const fs::path ours = dir.Path() / "ours";
  const fs::path wine = dir.Path() / "wine";
  testsupport::CopyPrefix(*tmpl, ours);
  testsupport::CopyPrefix(*tmpl, wine);
  WriteFile(wine / "drive_c" / "case.reg", c.bytes);
  testsupport::RunInPrefix(wine, {"regedit", "/S", "C:\\case.reg"});

  Registry reg = Registry::Load(ours);
  MergeRegFile(reg, c.bytes);
  reg.Save();
  // Reading our hives back also proves they are whole.
  Tree expected = TestTree(wine);
  Tree got = TestTree(ours);
  EXPECT_EQ(Show(got), Show(expected));
}

INSTANTIATE_TEST_SUITE_P(Files, RegFileAgainstWine, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           std::string n;
                           for (char ch : std::string(Cases()[param.param].name)) n += std::isalnum(ch) ? ch : '_';
                           return n;
                         });

// Without Wine: what the header decides, and that rejected lines are counted and change nothing.
TEST(RegFile, HeaderDecidesAndBadLinesChangeNothing) {
  TempDir dir;
  Registry reg = Registry::Create(dir.Path(), Arch::Win32);
  RegFileMerge none = MergeRegFile(reg, "[HKEY_CURRENT_USER\\Software\\T]\r\n\"v\"=\"1\"\r\n");
  EXPECT_FALSE(none.recognised);
  EXPECT_FALSE(reg.Values(HKEY_CURRENT_USER, "Software\\T"));

  RegFileMerge some = MergeRegFile(reg, Crlf("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\T]\n\"ok\"=\"1\"\n"
                                             "\"bad\"=hex:01,zz\n\"bad2\"=dword:123456789\n[HKEY_NOPE\\x]\n"
                                             "\"lost\"=\"x\"\n"));
  EXPECT_TRUE(some.recognised);
  EXPECT_EQ(some.linesRejected, 3u);
  auto values = reg.Values(HKEY_CURRENT_USER, "Software\\T");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  EXPECT_EQ((*values)[0].name, "ok");
}

// A win64 prefix: the regedit a 32-bit program finds first (in its system directory) writes HKLM\Software
// through the 32-bit view, as we do. Classes is shared between the views but for its per-architecture COM keys
// (CLSID, Interface), however a 32-bit program names it.
TEST(RegFileWin64, KeysLandWhereWinesThirtyTwoBitRegeditPutsThem) {
  auto tmpl = testsupport::TemplatePrefix("win64");
  ML_REQUIRE_PEER(tmpl, "Wine cannot boot a win64 prefix here (Debian wine64 and wine32)");
  const std::string file = Crlf(R"(REGEDIT4
[HKEY_LOCAL_MACHINE\Software\T\Wow]
"a"="b"
[HKEY_CLASSES_ROOT\T.Cls]
@="shared"
[HKEY_CLASSES_ROOT\T.Cls\shell\open\command]
@="t.exe"
[HKEY_CLASSES_ROOT\CLSID\T\InprocServer32]
@="t.dll"
[HKEY_CLASSES_ROOT\Interface\T]
@="iface"
[HKEY_LOCAL_MACHINE\Software\Classes\T.Cls\ViaMachine]
"a"="b"
[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Classes\T.Cls\ViaLink]
"a"="b"
[HKEY_CLASSES_ROOT\Wow6432Node\T.Cls\Named]
"a"="b"
[HKEY_CLASSES_ROOT\Wow6432Node\CLSID\T\Named]
"a"="b"
)");
  TempDir dir;
  const fs::path ours = dir.Path() / "ours";
  const fs::path wine = dir.Path() / "wine";
  testsupport::CopyPrefix(*tmpl, ours);
  testsupport::CopyPrefix(*tmpl, wine);
  WriteFile(wine / "drive_c" / "case.reg", file);
  testsupport::RunInPrefix(wine, {"C:\\windows\\syswow64\\regedit.exe", "/S", "C:\\case.reg"});
  Registry reg = Registry::Load(ours);
  MergeRegFile(reg, file);
  reg.Save();
  Tree expected = TestTree(wine);
  EXPECT_NE(Show(expected).find("wow6432node\\t\\wow"), std::string::npos) << Show(expected);
  EXPECT_NE(Show(expected).find("classes\\wow6432node\\clsid\\t\\inprocserver32"), std::string::npos) << Show(expected);
  EXPECT_EQ(Show(TestTree(ours)), Show(expected));
}

}  // namespace
}  // namespace platform::registry
