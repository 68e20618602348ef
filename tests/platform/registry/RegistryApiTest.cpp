// The Win32 registry functions over in-memory hives: result codes, handles, views, saving and reloading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace platform::registry {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The size counts the closing NUL, as a Win32 caller passes it for text: "hello" is set with 6
// bytes.
LONG SetString(Registry& r, HKEY k, const char* name, const std::string& text, DWORD type = REG_SZ) {
  return r.RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// Passes exactly the bytes given. Text that should end in a NUL must already contain it, which
// also makes it possible to store text without one.
LONG SetBytes(Registry& r, HKEY k, const char* name, DWORD type, const std::string& bytes) {
  return r.RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

// Asks twice, as Win32 callers do: first without a buffer to learn the size, then with a buffer of
// that size. The result keeps the closing NUL of a text value, so comparisons add '\0'. Any error
// code becomes nullopt, so tests that care about the code call the function directly.
std::optional<std::string> Query(Registry& r, HKEY k, const char* name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (r.RegQueryValueExA(k, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string buf(size, '\0');
  if (r.RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size is also an output of the second call, so the string is cut to what was really
  // written.
  buf.resize(size);
  return buf;
}

// A failure is recorded without ending the test, and the handle is returned as the call left it.
// The caller closes it where that matters.
HKEY Create(Registry& r, HKEY root, const char* path) {
  HKEY h = 0;
  EXPECT_EQ(r.RegCreateKeyA(root, path, &h), ERROR_SUCCESS) << path;
  return h;
}

// Goes through the indexes from 0 until the registry reports the end, so the names come in the
// registry's own order and not sorted by the test.
std::vector<std::string> Enum(Registry& r, HKEY k) {
  std::vector<std::string> names;
  char buf[300];
  for (DWORD i = 0;; ++i) {
    LONG rc = r.RegEnumKeyA(k, i, buf, sizeof buf);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    // Without this exit, an unexpected code would be reported again for one index after another
    // and the loop might never end.
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(buf);
  }
  return names;
}

// The table runs top to bottom against one registry. The failing calls must leave the keys as they
// are, since later rows still use app, parent and the value "Name".
TEST(RegistryFunctions, ResultCodes) {
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win32);
  HKEY app = Create(r, HKEY_LOCAL_MACHINE, "Software\\Melodora\\Settings");
  ASSERT_EQ(SetString(r, app, "Name", "hello"), ERROR_SUCCESS);
  HKEY parent = 0;
  ASSERT_EQ(r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Melodora", &parent), ERROR_SUCCESS);
  // Three bytes cannot hold "hello" and its NUL, which need six.
  BYTE small[3];
  DWORD cb = 0;
  HKEY out = 0;
  char name[8];

  struct Case {
    const char* what;
    // The call is held back until the loop runs it, and the lambdas capture by reference, so each
    // row sees the handles and sizes as they are at that moment.
    std::function<LONG()> call;
    LONG expected;
  };
  const Case cases[] = {
      {"open a missing key", [&] { return r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Nothing", &out); },
       ERROR_FILE_NOT_FOUND},
      {"open with a leading backslash", [&] { return r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "\\Software", &out); },
       ERROR_BAD_PATHNAME},
      {"create with a leading backslash", [&] { return r.RegCreateKeyA(HKEY_CURRENT_USER, "\\Foo", &out); },
       ERROR_BAD_PATHNAME},
      {"open ignoring case", [&] { return r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\melodora\\SETTINGS", &out); },
       ERROR_SUCCESS},
      {"query a missing value", [&] { return r.RegQueryValueExA(app, "Other", nullptr, nullptr, nullptr, &cb); },
       ERROR_FILE_NOT_FOUND},
      {"query the missing default value", [&] { return r.RegQueryValueExA(app, "", nullptr, nullptr, nullptr, &cb); },
       ERROR_FILE_NOT_FOUND},
      {"query into a small buffer",
       [&] {
         // The size is both input and output, and earlier rows use the same variable, so it has to
         // be set again right before the call.
         cb = sizeof small;
         return r.RegQueryValueExA(app, "Name", nullptr, nullptr, small, &cb);
       },
       ERROR_MORE_DATA},
      {"query with data but no size", [&] { return r.RegQueryValueExA(app, "Name", nullptr, nullptr, small, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"enumerate past the end", [&] { return r.RegEnumKeyA(parent, 1, name, sizeof name); }, ERROR_NO_MORE_ITEMS},
      {"enumerate into a small buffer", [&] { return r.RegEnumKeyA(parent, 0, name, 4); }, ERROR_MORE_DATA},
      {"delete a key with sub keys", [&] { return r.RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Melodora"); },
       ERROR_ACCESS_DENIED},
      {"delete a missing key", [&] { return r.RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Nothing"); },
       ERROR_FILE_NOT_FOUND},
      {"delete a root", [&] { return r.RegDeleteKeyA(HKEY_CURRENT_USER, ""); }, ERROR_ACCESS_DENIED},
      {"delete a missing value", [&] { return r.RegDeleteValueA(app, "Other"); }, ERROR_FILE_NOT_FOUND},
      {"close a handle nobody opened", [&] { return r.RegCloseKey(0x1234); }, ERROR_INVALID_HANDLE},
      {"close handle 0", [&] { return r.RegCloseKey(0); }, ERROR_INVALID_HANDLE},
      {"close a predefined root", [&] { return r.RegCloseKey(HKEY_LOCAL_MACHINE); }, ERROR_SUCCESS},
      {"set through a handle nobody opened", [&] { return SetString(r, 0x1234, "x", "y"); }, ERROR_INVALID_HANDLE},
      {"set through handle 0", [&] { return SetString(r, 0, "x", "y"); }, ERROR_INVALID_HANDLE},
      {"set without data", [&] { return r.RegSetValueExA(app, "x", 0, REG_BINARY, nullptr, 4); }, ERROR_NOACCESS},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // ERROR_MORE_DATA tells the size needed: the UTF-8 text and its NUL.
  cb = sizeof small;
  // The call goes in with cb = 3, fails for lack of room, and leaves the needed 6 in cb.
  r.RegQueryValueExA(app, "Name", nullptr, nullptr, small, &cb);
  EXPECT_EQ(cb, 6u);
}

// Follows values through the calls and into user.reg: a text goes in as UTF-8, is counted and
// returned as UTF-8, but stands in the hive with escapes for its UTF-16 units.
TEST(RegistryFunctions, ValuesAsTheCallerGaveThem) {
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win32);
  HKEY k = Create(r, HKEY_CURRENT_USER, "Software\\Melodora");
  ASSERT_EQ(SetString(r, k, "Name", "caf\xc3\xa9 \xe2\x82\xac"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(r, k, "", "default"), ERROR_SUCCESS);
  DWORD n = 42;
  ASSERT_EQ(r.RegSetValueExA(k, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // The size is 3 bytes for "caf", 2 for the accented letter, 1 for the blank, 3 for the euro sign
  // and 1 for the NUL, 10 in all. The name is found although its case differs.
  ASSERT_EQ(r.RegQueryValueExA(k, "NAME", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 10u);  // the UTF-8 bytes and the NUL
  EXPECT_EQ(Query(r, k, "Name"), std::string("caf\xc3\xa9 \xe2\x82\xac") + '\0');
  // A null name and an empty one both mean the default value, which was set above under "".
  EXPECT_EQ(Query(r, k, nullptr), std::string("default") + '\0');
  // The length is given because the literal holds NULs: 42 is stored as 2a 00 00 00, and without
  // the 4 the expected string would end after its first byte.
  EXPECT_EQ(Query(r, k, "count", &type), std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(type, REG_DWORD);

  // The NUL the caller passes ends the text; the hive holds the text itself, as Wine writes it.
  r.Save();
  std::string user = ReadFile(dir.Path() / "user.reg");
  // The values stand in sorted order, with the default one first, and not in the order they were
  // set, which was Name, default, Count.
  EXPECT_NE(user.find("\n@=\"default\"\n\"Count\"=dword:0000002a\n\"Name\"=\"caf\\xe9 \\x20ac\"\n"), std::string::npos)
      << user;

  ASSERT_EQ(r.RegDeleteValueA(k, "name"), ERROR_SUCCESS);
  EXPECT_EQ(Query(r, k, "Name"), std::nullopt);
}

TEST(RegistryFunctions, SubKeysSortedCasePreserved) {
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win32);
  HKEY k = Create(r, HKEY_LOCAL_MACHINE, "Software\\Melodora");
  // The last entry differs from "Alpha" only in case, so it has to go into the existing key, add
  // "Inner" there and leave the first spelling alone.
  for (const char* sub : {"beta", "Alpha", "_u", "gamma", "ALPHA\\Inner"}) r.RegCloseKey(Create(r, k, sub));
  EXPECT_EQ(Enum(r, k), (std::vector<std::string>{"_u", "Alpha", "beta", "gamma"}));
  EXPECT_EQ(r.SubKeys(HKEY_LOCAL_MACHINE, "software\\MELODORA\\alpha"), std::vector<std::string>{"Inner"});
  // Creating again opens what exists; doubled backslashes are one separator.
  HKEY again = Create(r, HKEY_LOCAL_MACHINE, "SOFTWARE\\\\melodora\\ALPHA\\");
  EXPECT_EQ(Enum(r, again), std::vector<std::string>{"Inner"});
}

// Handles are nonzero multiples of 4 below 0x10000, and a closed value is given out again. A stale
// handle can therefore come to mean another key, which is why closing and reopening are checked
// step by step.
TEST(RegistryFunctions, HandlesAreSmallAndReused) {
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win32);
  HKEY a = Create(r, HKEY_CURRENT_USER, "A");
  HKEY b = Create(r, HKEY_CURRENT_USER, "B");
  HKEY c = Create(r, HKEY_CURRENT_USER, "C");
  for (HKEY h : {a, b, c}) {
    EXPECT_NE(h, 0u);
    EXPECT_EQ(h % 4, 0u);
    EXPECT_LT(h, 0x10000u);
  }
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  ASSERT_EQ(r.RegCloseKey(b), ERROR_SUCCESS);
  // A closed handle is unknown until its value is given out again, so a second close and a write
  // both fail with the same code.
  EXPECT_EQ(r.RegCloseKey(b), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetString(r, b, "x", "y"), ERROR_INVALID_HANDLE);
  // The lowest free value comes back, now for another key.
  HKEY d = 0;
  ASSERT_EQ(r.RegOpenKeyA(HKEY_CURRENT_USER, "C", &d), ERROR_SUCCESS);
  // The value of b was the only gap among the three handles, so the next open takes it, although
  // it now stands for "C" and not for "B".
  EXPECT_EQ(d, b);
  // An empty or null sub key opens the same key as a new handle.
  HKEY e = 0, f = 0;
  ASSERT_EQ(r.RegOpenKeyA(c, "", &e), ERROR_SUCCESS);
  ASSERT_EQ(r.RegCreateKeyA(c, nullptr, &f), ERROR_SUCCESS);
  EXPECT_NE(e, c);
  // The handles e, f and c are different numbers for one key, so a value set through one is
  // visible through the others.
  ASSERT_EQ(SetString(r, e, "via", "e"), ERROR_SUCCESS);
  EXPECT_TRUE(Query(r, f, "via"));
  EXPECT_TRUE(Query(r, c, "via"));
}

// Deleting a key does not close the handles to it: they report ERROR_KEY_DELETED when used and
// still have to be closed, which succeeds.
TEST(RegistryFunctions, DeletedKeyAndItsHandles) {
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win32);
  HKEY k = Create(r, HKEY_CURRENT_USER, "Software\\Melodora\\Leaf");
  ASSERT_EQ(r.RegDeleteKeyA(HKEY_CURRENT_USER, "software\\melodora\\leaf"), ERROR_SUCCESS);
  EXPECT_EQ(SetString(r, k, "x", "y"), ERROR_KEY_DELETED);
  EXPECT_EQ(r.RegCloseKey(k), ERROR_SUCCESS);
  // An empty list means that the key exists without sub keys. A missing key gives nullopt, as the
  // end of this test shows.
  EXPECT_EQ(r.SubKeys(HKEY_CURRENT_USER, "Software\\Melodora"), std::vector<std::string>{});
  // A key deletes itself through an empty sub key.
  HKEY m = 0;
  ASSERT_EQ(r.RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Melodora", &m), ERROR_SUCCESS);
  // Unlike open and create, which take a null sub key as the key itself, delete refuses null and
  // accepts only the empty string for that.
  EXPECT_EQ(r.RegDeleteKeyA(m, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(r.RegDeleteKeyA(m, ""), ERROR_SUCCESS);
  EXPECT_EQ(r.SubKeys(HKEY_CURRENT_USER, "Software\\Melodora"), std::nullopt);
}

TEST(RegistryFunctions, PredefinedRoots) {
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win32);
  r.RegCloseKey(Create(r, HKEY_CLASSES_ROOT, ".mdb"));
  EXPECT_EQ(r.SubKeys(HKEY_LOCAL_MACHINE, "Software\\Classes"), std::vector<std::string>{".mdb"});
  EXPECT_EQ(r.SubKeys(HKEY_USERS, ""), (std::vector<std::string>{".Default", "S-1-5-21-0-0-0-1000"}));
  // The same path is written under both users with different values, so a mix-up of the two hives
  // would show in the queries and in the saved files.
  HKEY def = Create(r, HKEY_USERS, ".DEFAULT\\Software\\Melodora");
  ASSERT_EQ(SetString(r, def, "v", "for new users"), ERROR_SUCCESS);
  HKEY cu = Create(r, HKEY_USERS, "S-1-5-21-0-0-0-1000\\Software\\Melodora");
  ASSERT_EQ(SetString(r, cu, "v", "mine"), ERROR_SUCCESS);
  EXPECT_EQ(Query(r, cu, "v"), std::string("mine") + '\0');
  HKEY viaCu = 0;
  ASSERT_EQ(r.RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Melodora", &viaCu), ERROR_SUCCESS);
  EXPECT_EQ(Query(r, viaCu, "v"), std::string("mine") + '\0');
  HKEY out = 0;
  // No key can be created directly below HKEY_USERS, where only the two user hives are attached.
  EXPECT_EQ(r.RegCreateKeyA(HKEY_USERS, "Somebody", &out), ERROR_ACCESS_DENIED);
  r.Save();
  EXPECT_NE(ReadFile(dir.Path() / "userdef.reg").find("\"v\"=\"for new users\""), std::string::npos);
  EXPECT_NE(ReadFile(dir.Path() / "user.reg").find("\"v\"=\"mine\""), std::string::npos);
  EXPECT_NE(ReadFile(dir.Path() / "system.reg").find("\n[Software\\\\Classes\\\\.mdb] "), std::string::npos);
}

// One value to store and read back. Rows may share a key, and the data must hold its own NUL where
// the text is to have one, since it is set byte for byte.
struct RoundTrip {
  const char* key;
  const char* name;
  DWORD type;
  std::string data;  // as passed to RegSetValueExA
};

// Each row holds characters that have a meaning in the hive text: quotes, brackets, backslashes,
// line breaks, and digits or hex letters right after an escape. A wrong escape would change the
// data or start a line or key of its own.
TEST(RegistryFunctions, NamesAndValuesSurviveSaveAndLoad) {
  const std::string binary = [] {
    std::string s;
    // The cast keeps the low 8 bits, so the bytes run from 0 to 255 and then from 0 to 43. That
    // covers every byte value and is long enough for the hex form to wrap.
    for (int i = 0; i < 300; ++i) s += static_cast<char>(i);
    return s;
  }();
  const RoundTrip cases[] = {
      {"Software\\Quotes \"here\"", "say \"hi\"", REG_SZ, std::string("\"quoted\" \\ back\\slash\\", 23) + '\0'},
      {"Software\\[Brackets]\\]x[", "[name]", REG_SZ, std::string("[not a key]") + '\0'},
      {"Software\\Lines", "two\nlines\r\t", REG_SZ,
       std::string("a\nb\r\nc\td\x01"
                   "7\x1f") +
           '\0'},
      {"Software\\Lines", "x\"=\"y\n[Software\\Injected]\n\"z", REG_SZ,
       std::string("\"\n\n[Software\\Injected2]\n@=\"") + '\0'},
      {"Software\\caf\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", REG_SZ,
       std::string("\xc3\xa9"
                   "a \xe2\x82\xac"
                   "1 \xf0\x9f\x98\x80") +
           '\0'},
      {"Software\\Types", "expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x") + '\0'},
      {"Software\\Types", "multi", REG_MULTI_SZ,
       std::string("a\0b\0"
                   "1\0\0",
                   7)},
      {"Software\\Types", "dword", REG_DWORD, std::string("\x2a\0\0\0", 4)},
      {"Software\\Types", "binary", REG_BINARY, binary},
      {"Software\\Types", "", REG_SZ, std::string("default") + '\0'},
      {"Software\\Types", "text without NUL", REG_SZ, "abc"},
  };
  TempDir dir;
  {
    Registry r = Registry::Create(dir.Path(), Arch::Win32);
    for (const auto& c : cases) {
      HKEY k = Create(r, HKEY_LOCAL_MACHINE, c.key);
      ASSERT_EQ(SetBytes(r, k, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
      r.RegCloseKey(k);
    }
    r.Save();
  }
  // A second registry read from the files is used, so that nothing kept in memory by the first can
  // make up for something lost in the text.
  Registry r = Registry::Load(dir.Path());
  for (const auto& c : cases) {
    HKEY k = 0;
    ASSERT_EQ(r.RegOpenKeyA(HKEY_LOCAL_MACHINE, c.key, &k), ERROR_SUCCESS) << c.key;
    DWORD type = 0;
    EXPECT_EQ(Query(r, k, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    r.RegCloseKey(k);
  }
  // Nothing a name or a value held became a key or a line of its own.
  EXPECT_EQ(r.SubKeys(HKEY_LOCAL_MACHINE, "Software"),
            (std::vector<std::string>{"[Brackets]", "caf\xc3\xa9 \xe2\x82\xac", "Lines", "Quotes \"here\"", "Types"}));
  // Two rows share the key "Lines". A count other than 2 would mean that the line breaks inside a
  // name or a text had split or swallowed a value.
  EXPECT_EQ(r.Values(HKEY_LOCAL_MACHINE, "Software\\Lines")->size(), 2u);
}

// What a 32-bit program writes in a win64 prefix, and where it lands in the native registry.
TEST(RegistryViews, ThirtyTwoBitViewOfWin64Prefix) {
  // The path a 32-bit program uses under a root, and the path where the same key is found in the
  // native view, counted from HKEY_LOCAL_MACHINE when the root is HKEY_CLASSES_ROOT.
  struct Case {
    HKEY root;
    const char* written;
    const char* native;
  };
  // Three results occur: most of HKLM\Software moves below Wow6432Node; shared keys such as App
  // Paths and the general part of Classes stay, even when the program names Wow6432Node itself;
  // and CLSID and Interface move to a Wow6432Node inside Classes. System and HKEY_CURRENT_USER are
  // not redirected.
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, "Software\\Melodora", "Software\\Wow6432Node\\Melodora"},
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
       "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"},
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Melodora",
       "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Melodora"},
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\melo.exe",
       "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\melo.exe"},
      // Classes is shared but for the COM keys that are per architecture.
      {HKEY_LOCAL_MACHINE, "Software\\Classes\\.mdb", "Software\\Classes\\.mdb"},
      {HKEY_CLASSES_ROOT, "Melodora32.Catalogue", "Software\\Classes\\Melodora32.Catalogue"},
      {HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Classes\\.mlc", "Software\\Classes\\.mlc"},
      {HKEY_CLASSES_ROOT, "Wow6432Node\\.mlx", "Software\\Classes\\.mlx"},
      {HKEY_CLASSES_ROOT, "CLSID\\{1}", "Software\\Classes\\Wow6432Node\\CLSID\\{1}"},
      {HKEY_CLASSES_ROOT, "Wow6432Node\\CLSID\\{4}", "Software\\Classes\\Wow6432Node\\CLSID\\{4}"},
      {HKEY_LOCAL_MACHINE, "Software\\Classes\\Interface\\{5}", "Software\\Classes\\Wow6432Node\\Interface\\{5}"},
      {HKEY_CLASSES_ROOT, "AppId\\{2}", "Software\\Classes\\AppId\\{2}"},
      {HKEY_CLASSES_ROOT, "TypeLib\\{3}", "Software\\Classes\\TypeLib\\{3}"},
      {HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Direct", "Software\\Wow6432Node\\Direct"},
      {HKEY_LOCAL_MACHINE, "System\\Melodora", "System\\Melodora"},
      {HKEY_CURRENT_USER, "Software\\Melodora", "Software\\Melodora"},
  };
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win64);
  // A win64 prefix starts in the 32-bit view, so the writes below are redirected without any call
  // to SetView.
  EXPECT_EQ(r.CurrentView(), View::Wow32);
  for (const auto& c : cases) {
    HKEY k = Create(r, c.root, c.written);
    ASSERT_EQ(SetString(r, k, "probe", c.written), ERROR_SUCCESS);
    r.RegCloseKey(k);
  }
  r.Save();
  Registry native = Registry::Load(dir.Path());
  // The native view takes paths as they stand in the hive, so the lookups below show the real
  // place and are not redirected a second time.
  native.SetView(View::Native);
  for (const auto& c : cases) {
    // The expected paths for HKEY_CLASSES_ROOT are spelt out from Software\Classes, so they have
    // to be looked up from HKEY_LOCAL_MACHINE.
    HKEY root = c.root == HKEY_CLASSES_ROOT ? HKEY_LOCAL_MACHINE : c.root;
    auto values = native.Values(root, c.native);
    ASSERT_TRUE(values) << c.written << " not at " << c.native;
    ASSERT_EQ(values->size(), 1u) << c.native;
    EXPECT_EQ((*values)[0].name, "probe");
  }
  // Seen from the 32-bit view, the redirected keys are where the program put them.
  HKEY k = 0;
  // The write went to Wow6432Node, so the plain path does not exist natively. After the switch
  // below, the same registry finds it under the program's own path.
  EXPECT_EQ(native.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Melodora", &k), ERROR_FILE_NOT_FOUND);
  native.SetView(View::Wow32);
  EXPECT_EQ(native.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Melodora", &k), ERROR_SUCCESS);
}

// In a win32 prefix nothing is redirected and no Wow6432Node appears, so the new key is the only
// one below Software.
TEST(RegistryViews, Win32PrefixHasOneView) {
  TempDir dir;
  Registry r = Registry::Create(dir.Path(), Arch::Win32);
  r.RegCloseKey(Create(r, HKEY_LOCAL_MACHINE, "Software\\Melodora"));
  EXPECT_EQ(r.SubKeys(HKEY_LOCAL_MACHINE, "Software"), std::vector<std::string>{"Melodora"});
}

// A file put in the place of another has its own inode even when the text is the same, so
// comparing inodes shows a replacement that comparing contents would miss. A failed stat gives 0,
// as the struct starts zeroed.
ino_t Inode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

// The blocks are deliberately not in the form a fresh rendering gives: A has a short dword, B an
// option line, and C no #time. A block that was rendered again without need would therefore differ
// from this text.
const char kSystemHive[] =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win32\n"
    "\n[Software\\\\A] 1700000000\n#time=1da0e6b1e8f2a00\n\"x\"=dword:2a\n"
    "\n[Software\\\\B] 1700000000\n#time=1da0e6b1e8f2a00\n#class=\"keep\"\n\"y\"=\"old\"\n"
    "\n[Software\\\\C] 1700000000\n\"z\"=hex:01,02\n";

// A save has to touch only the hives that changed and, within a hive, only the changed keys. The
// test saves once without a change and once with a single value changed in B.
TEST(RegistrySave, WritesOnlyWhatChanged) {
  TempDir dir;
  WriteFile(dir.Path() / "system.reg", kSystemHive);
  Registry r = Registry::Load(dir.Path());
  ino_t before = Inode(dir.Path() / "system.reg");
  EXPECT_FALSE(r.HasUnsavedChanges());
  r.Save();  // nothing changed: nothing written, no missing hive created
  EXPECT_EQ(Inode(dir.Path() / "system.reg"), before);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "user.reg"));

  HKEY b = 0;
  ASSERT_EQ(r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\B", &b), ERROR_SUCCESS);
  ASSERT_EQ(SetString(r, b, "y", "new"), ERROR_SUCCESS);
  EXPECT_TRUE(r.HasUnsavedChanges());
  r.Save();
  // The change was in system.reg, so the user hive, which has no file here, is still not created.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "user.reg"));
  std::string text = ReadFile(dir.Path() / "system.reg");
  // A and C keep their text exactly; B is written afresh with a new time and keeps its option line.
  const std::string a = "\n[Software\\\\A] 1700000000\n#time=1da0e6b1e8f2a00\n\"x\"=dword:2a\n";
  const std::string c = "\n[Software\\\\C] 1700000000\n\"z\"=hex:01,02\n";
  // Compares everything up to B, header included, with the original text; the dword in A must
  // still be "2a" and not eight digits.
  EXPECT_EQ(text.substr(0, text.find("\n[Software\\\\B]")),
            std::string(kSystemHive).substr(0, std::string(kSystemHive).find("\n[Software\\\\B]")));
  EXPECT_TRUE(text.ends_with(c)) << text;
  EXPECT_NE(text.find(a), std::string::npos);
  // Changing a value gives the key a new time, so the old time in B's heading must be gone while A
  // and C keep theirs.
  EXPECT_EQ(text.find("[Software\\\\B] 1700000000"), std::string::npos) << text;
  EXPECT_NE(text.find("#class=\"keep\"\n\"y\"=\"new\"\n"), std::string::npos) << text;
  std::vector<std::string> files;  // no temporary file is left behind
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"system.reg"});
}

// Adding a sub key counts as a change to its parent: A gets a new time though none of its own
// values changed. B is a neighbour of both changes and has to keep its block.
TEST(RegistrySave, SubKeyChangesTouchTheParent) {
  TempDir dir;
  WriteFile(dir.Path() / "system.reg", kSystemHive);
  Registry r = Registry::Load(dir.Path());
  r.RegCloseKey(Create(r, HKEY_LOCAL_MACHINE, "Software\\A\\New"));
  ASSERT_EQ(r.RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\C"), ERROR_SUCCESS);
  r.Save();
  std::string text = ReadFile(dir.Path() / "system.reg");
  EXPECT_EQ(text.find("[Software\\\\A] 1700000000"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[Software\\\\A\\\\New] "), std::string::npos) << text;
  EXPECT_EQ(text.find("Software\\\\C"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[Software\\\\B] 1700000000\n"), std::string::npos) << text;
}

// Reload throws away unsaved changes and reads the files again, while handles opened before keep
// their numbers. Such a handle either reaches the key as newly read or, if the key is gone, acts
// like one to a deleted key.
TEST(RegistryReload, DropsChangesAndKeepsHandles) {
  TempDir dir;
  WriteFile(dir.Path() / "system.reg", kSystemHive);
  Registry r = Registry::Load(dir.Path());
  HKEY a = 0, c = 0;
  ASSERT_EQ(r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\A", &a), ERROR_SUCCESS);
  ASSERT_EQ(r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\C", &c), ERROR_SUCCESS);
  ASSERT_EQ(SetString(r, a, "unsaved", "x"), ERROR_SUCCESS);
  // Another program rewrites the hive meanwhile: C is gone, A has a new value.
  std::string other = kSystemHive;
  // Cuts the text before C's heading; the + 1 keeps the newline that the search pattern begins
  // with.
  other = other.substr(0, other.find("\n[Software\\\\C]") + 1);
  // The line searched for is 13 characters long with its newline, so the new value lands right
  // after it and still belongs to A.
  other.insert(other.find("\"x\"=dword:2a\n") + 13, "\"w\"=\"wine\"\n");
  WriteFile(dir.Path() / "system.reg", other);
  r.Reload();
  EXPECT_FALSE(r.HasUnsavedChanges());
  EXPECT_EQ(Query(r, a, "unsaved"), std::nullopt);
  EXPECT_EQ(Query(r, a, "w"), std::string("wine") + '\0');
  // Query turns every error into nullopt, so the write on the next line is what shows the exact
  // code for a key that disappeared.
  EXPECT_EQ(Query(r, c, "z"), std::nullopt);
  EXPECT_EQ(SetString(r, c, "z", "x"), ERROR_KEY_DELETED);
}

// After a failed reload the registry still accepts changes in memory, but saving them has to fail
// as well, or the damaged file, and whatever could still be recovered from it, would be replaced.
TEST(RegistryReload, BrokenHiveIsNeverWrittenOver) {
  TempDir dir;
  WriteFile(dir.Path() / "system.reg", kSystemHive);
  Registry r = Registry::Load(dir.Path());
  // The text ends inside a quoted name, like a file that was cut off while being written.
  const std::string broken = std::string(kSystemHive) + "\n[Software\\\\D] 1\n\"cut";
  WriteFile(dir.Path() / "system.reg", broken);
  EXPECT_THROW(r.Reload(), HiveError);
  r.RegCloseKey(Create(r, HKEY_LOCAL_MACHINE, "Software\\E"));
  EXPECT_THROW(r.Save(), HiveError);
  EXPECT_EQ(ReadFile(dir.Path() / "system.reg"), broken);
  EXPECT_THROW(Registry::Load(dir.Path()), HiveError);
}

}  // namespace
}  // namespace platform::registry

namespace platform::registry {
namespace {

// A key spelt differently by the blocks below it keeps the spelling the hive gave it first, whatever is changed.
TEST(RegistrySave, KeysKeepTheFirstSpellingOfTheirName) {
  const std::string header = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win32\n";
  // Three blocks spell the same parent in three ways; the first, "Software" and "Foo", is the one
  // that has to last.
  const std::string body =
      "\n[Software\\\\Foo] 1700000000\n\"a\"=\"1\"\n"
      "\n[software\\\\foo\\\\Bar] 1700000000\n\"b\"=\"2\"\n"
      "\n[SOFTWARE\\\\FOO\\\\Baz] 1700000000\n\"c\"=\"3\"\n";
  // The position in this list matters below: change 0 adds a key under Bar and so rewrites Bar's
  // block, and change 3 deletes Baz. The checks that use i depend on this order.
  const std::function<void(Registry&)> changes[] = {
      [](Registry& r) { r.RegCloseKey(Create(r, HKEY_LOCAL_MACHINE, "software\\FOO\\bar\\New")); },
      [](Registry& r) {
        HKEY k = Create(r, HKEY_LOCAL_MACHINE, "SOFTWARE\\foo");
        SetString(r, k, "a", "changed");
        r.RegCloseKey(k);
      },
      [](Registry& r) {
        HKEY k = Create(r, HKEY_LOCAL_MACHINE, "software\\foo\\baz");
        SetString(r, k, "c", "changed");
        r.RegCloseKey(k);
      },
      [](Registry& r) { EXPECT_EQ(r.RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Foo\\Baz"), ERROR_SUCCESS); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    TempDir dir;
    WriteFile(dir.Path() / "system.reg", header + body);
    {
      Registry r = Registry::Load(dir.Path());
      changes[i](r);
      r.Save();
    }
    Registry again = Registry::Load(dir.Path());
    // The three spellings must have become one key on each level, so a single name is listed, in
    // its first spelling.
    EXPECT_EQ(again.SubKeys(HKEY_LOCAL_MACHINE, ""), std::vector<std::string>{"Software"});
    EXPECT_EQ(again.SubKeys(HKEY_LOCAL_MACHINE, "SOFTWARE"), std::vector<std::string>{"Foo"});
    const std::vector<std::string> below =
        i == 3 ? std::vector<std::string>{"Bar"} : std::vector<std::string>{"Bar", "Baz"};
    EXPECT_EQ(again.SubKeys(HKEY_LOCAL_MACHINE, "software\\foo"), below);
    // Keys written afresh spell their path as the hive first did; untouched blocks keep their own text.
    const std::string text = ReadFile(dir.Path() / "system.reg");
    // Visits each key block. The match is at the newline of the blank line, so the heading's
    // bracket is at + 1 and the path starts at + 2.
    for (std::size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1)) {
      const std::size_t next = text.find('\n', at + 1);
      // No block in the original text has a #time line, so its presence right after the heading
      // marks a block that was rendered afresh.
      if (text.compare(next + 1, 6, "#time=") == 0) {
        // The path as written in the file, with its doubled backslash, is 13 characters long: 8
        // for "Software", 2 for the backslashes and 3 for "Foo".
        EXPECT_EQ(text.compare(at + 2, 13, "Software\\\\Foo"), 0) << text;
      }
    }
    // Only change 0 alters Bar, by adding a sub key to it. In the other rounds its block must keep
    // even its lower-case spelling.
    if (i != 0) {
      EXPECT_NE(text.find("\n[software\\\\foo\\\\Bar] 1700000000\n"), std::string::npos) << text;
    }
  }
}

// Registry::Load serves as the reference: a registry from Registry::Open, which reads a hive only
// when needed, must give the same answers for every path and in both views. The second half
// damages one hive to show which calls really read it.
TEST(RegistryOpen, ReadsAHiveOnlyWhenAPathReachesItAndAnswersAsALoadDoes) {
  TempDir t;
  {
    Registry r = Registry::Create(t.Path(), Arch::Win64);
    HKEY k = Create(r, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\melo.exe");
    SetString(r, k, "", "C:\\Melodora\\melo.exe");  // through the link that the two views share
    r.RegCloseKey(k);
    k = Create(r, HKEY_CLASSES_ROOT, ".mdb");
    SetString(r, k, "", "Melodora.Catalogue");
    r.RegCloseKey(k);
    k = Create(r, HKEY_CURRENT_USER, "Software\\Melodora");
    SetString(r, k, "Dir", "C:\\Melodora");
    r.RegCloseKey(k);
    k = Create(r, HKEY_USERS, ".Default\\Software\\Melodora");
    SetString(r, k, "Dir", "D:\\");
    r.RegCloseKey(k);
    r.Save();
  }
  // The paths reach each of the three hives, a key shared by the two views, the HKEY_USERS root
  // that lies above the user hives, and a key that does not exist.
  const struct {
    HKEY root;
    const char* path;
  } keys[] = {
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\melo.exe"},
      {HKEY_LOCAL_MACHINE, "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths"},
      {HKEY_CLASSES_ROOT, ".mdb"},
      {HKEY_CURRENT_USER, "Software\\Melodora"},
      {HKEY_USERS, ""},
      {HKEY_USERS, ".Default\\Software\\Melodora"},
      {HKEY_LOCAL_MACHINE, "Software\\Missing"},
  };
  for (View view : {View::Wow32, View::Native}) {
    Registry loaded = Registry::Load(t.Path());
    loaded.SetView(view);
    for (const auto& k : keys) {
      SCOPED_TRACE(k.path);
      // Opened anew for every path, so that a hive read for an earlier path cannot help a later
      // one.
      Registry opened = Registry::Open(t.Path());
      opened.SetView(view);
      const auto values = opened.Values(k.root, k.path);
      // Both must agree on whether the key exists before the results are used; this is what makes
      // it valid to dereference the loaded side further down.
      ASSERT_EQ(values.has_value(), loaded.Values(k.root, k.path).has_value());
      if (!values) continue;
      EXPECT_EQ(opened.SubKeys(k.root, k.path), loaded.SubKeys(k.root, k.path));
      ASSERT_EQ(values->size(), loaded.Values(k.root, k.path)->size());
      for (std::size_t i = 0; i < values->size(); ++i)
        EXPECT_EQ((*values)[i].data, (*loaded.Values(k.root, k.path))[i].data);
    }
  }

  // A damaged hive stands in the way only of the paths that reach it; a change saves only its own hive.
  const std::string system = ReadFile(t.Path() / "system.reg");
  WriteFile(t.Path() / "userdef.reg", "not a hive\n");
  // Load reads all the hives at once and so fails on the damaged one, while Open on the next line
  // succeeds because it has not read it yet.
  EXPECT_THROW(Registry::Load(t.Path()), HiveError);
  Registry opened = Registry::Open(t.Path());
  EXPECT_TRUE(opened.Values(HKEY_CLASSES_ROOT, ".mdb").has_value());
  HKEY k = Create(opened, HKEY_CURRENT_USER, "Software\\Melodora");
  SetString(opened, k, "Dir", "C:\\Apps");
  opened.RegCloseKey(k);
  // This path leads into userdef.reg, so here the damage is reported, after the classes and the
  // current user were served without trouble.
  EXPECT_THROW(opened.Values(HKEY_USERS, ".Default\\Software\\Melodora"), HiveError);
  // Only user.reg has a change. The save must neither fail over the damaged hive nor write it, and
  // system.reg, though it was read, stays the same to the byte.
  opened.Save();
  EXPECT_EQ(ReadFile(t.Path() / "system.reg"), system);
  EXPECT_NE(ReadFile(t.Path() / "user.reg").find("\"Dir\"=\"C:\\\\Apps\""), std::string::npos);
  EXPECT_EQ(ReadFile(t.Path() / "userdef.reg"), "not a hive\n");
}

}  // namespace
}  // namespace platform::registry
