// Wine as the peer: hives that Wine wrote survive our load and save, and Wine reads what we write.
// One prefix is made for the whole suite (booting it takes a while); the tests skip when Wine is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Text.h"
#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace platform::registry {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Wine's loaders by path: the 32-bit one makes the suite's prefix when it is installed (as Debian's wine does),
// and the prefix's own programs then run with the loader of its architecture.
bool HaveWine() { return testsupport::HaveWine32() || testsupport::HaveWine64(); }
// Call only when HaveWine() holds: with neither loader installed this still returns the 64-bit
// path. The prefix is checked again on each call, so the loader can change once system.reg exists.
std::string Wine(const std::filesystem::path& prefix) {
  if (!std::filesystem::exists(prefix / "system.reg"))
    return (testsupport::HaveWine32() ? testsupport::kWine32 : testsupport::kWine64).string();
  return testsupport::WineLoaderFor(prefix).string();
}

// The tests share the static prefix but do not depend on their order: one works on the copies in
// "orig", the other changes the prefix itself.
class WinePeer : public ::testing::Test {
 protected:
  // A failure here only leaves ready_ false; SetUp then reports it for each test.
  static void SetUpTestSuite() {
    if (!HaveWine()) return;
    root_ = std::make_unique<TempDir>();
    prefix_ = root_->Path() / "pfx";
    // Values Wine itself writes: non-ASCII text, a long binary, a multi-string, brackets and quotes in names.
    std::string bin(400, 'a');
    // The text becomes "abab...": 400 hex digits, which reg add stores as 200 bytes of 0xAB.
    for (std::size_t i = 0; i < bin.size(); i += 2) bin[i + 1] = 'b';
    // The first command also creates the prefix, and a failure skips the commands after it. The
    // "ctl" literal is split after \x01 because the 7 would otherwise join the hex escape. The
    // closing wineserver -w waits for the server to exit, so the hives are on disk before they are
    // copied.
    bool ok = Run({Wine(prefix_), "reg", "add", "HKCU\\Software\\Peer", "/v", "e", "/t", "REG_SZ", "/d",
                   "\xc3\xa9\xe2\x82\xac"
                   "xa",
                   "/f"}) == 0 &&
              Run({Wine(prefix_), "reg", "add", "HKCU\\Software\\Peer", "/v", "bin", "/t", "REG_BINARY", "/d", bin,
                   "/f"}) == 0 &&
              Run({Wine(prefix_), "reg", "add", "HKCU\\Software\\Peer\\[br]", "/v", "q\"\\", "/t", "REG_MULTI_SZ", "/d",
                   "a\\0b", "/f"}) == 0 &&
              Run({Wine(prefix_), "reg", "add", "HKCU\\Software\\Peer", "/v", "ctl", "/t", "REG_SZ", "/d",
                   "a\x01"
                   "7\tb\"c\\",
                   "/f"}) == 0 &&
              Run({testsupport::kWineServer.string(), "-w"}) == 0;
    if (!ok) return;
    // The baseline is taken before any test runs, since WineReadsWhatWeWrite later saves into the
    // prefix.
    std::filesystem::create_directories(root_->Path() / "orig");
    for (const char* f : {"system.reg", "user.reg", "userdef.reg"}) {
      std::filesystem::copy_file(prefix_ / f, root_->Path() / "orig" / f);
    }
    ready_ = true;
  }
  // Deletes the prefix, the baseline and the export together; without Wine root_ is null and
  // nothing happens.
  static void TearDownTestSuite() { root_.reset(); }

  void SetUp() override {
    // This check comes first because ready_ is also false without Wine, and the second message
    // would then give the wrong reason.
    ML_REQUIRE_PEER(HaveWine(), "Wine's loaders (/usr/lib/wine/wine, wine64) are not installed");
    ML_REQUIRE_PEER(ready_, "could not make a Wine prefix with wine reg add");
  }

  // Runs a program with an argument vector (never a shell) in the suite's prefix; its output is discarded.
  static int Run(const std::vector<std::string>& args) {
    testsupport::RunOptions options;
    options.env = {{"WINEPREFIX", prefix_.string()},
                   {"WINEDEBUG", "-all"},
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}};  // no Mono or Gecko set-up while booting the prefix
    options.out = testsupport::Sink::Null;
    options.err = testsupport::Sink::Null;
    return testsupport::Execute(args, options).exitCode;
  }

  static inline std::unique_ptr<TempDir> root_;
  static inline std::filesystem::path prefix_;
  // Set only after every reg command succeeded and all three hives were copied.
  static inline bool ready_ = false;
};

// The file's key blocks by their "[...]" line (the header under "").
std::vector<std::pair<std::string, std::string>> Blocks(const std::string& text) {
  // A vector keeps the file's order, which the tests compare too. For example "A\n\n[x] 1\nv\n"
  // gives {"", "A\n"} and {"[x]", "[x] 1\nv\n"}.
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find("\n\n", from);
    // The block keeps its own final newline; the blank line after it belongs to no block and is
    // skipped below.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string block = text.substr(from, end - from);
    // Searching for "] " with the space passes over a bracket inside the key name. What follows on
    // the line stays out of the head, so a rewritten key can still be matched. Without a match
    // npos + 1 wraps to 0 and the head is empty.
    std::string head = block.starts_with("[") ? block.substr(0, block.find("] ") + 1) : "";
    out.emplace_back(head, block);
    from = end + 1;
  }
  return out;
}

TEST_F(WinePeer, WineHivesSurviveOurLoadAndSave) {
  // Our writer produces Wine's text for every key: rendered afresh, the hives come out as Wine wrote them.
  for (const char* f : {"system.reg", "user.reg", "userdef.reg"}) {
    std::string text = ReadFile(root_->Path() / "orig" / f);
    detail::Hive h = detail::ParseHive(text, f);
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole hives.
    EXPECT_TRUE(detail::RenderHive(h, false, false) == text) << f << " differs when rendered afresh";
  }

  // Saving goes to a second copy so that "orig" stays as the text to compare with.
  TempDir copy;
  for (const char* f : {"system.reg", "user.reg", "userdef.reg"}) {
    std::filesystem::copy_file(root_->Path() / "orig" / f, copy.Path() / f);
  }
  struct stat userdefBefore {};
  ::stat((copy.Path() / "userdef.reg").c_str(), &userdefBefore);
  {
    Registry r = Registry::Load(copy.Path());
    EXPECT_EQ(r.Architecture(), Arch::Win64);
    // The native view reaches Software\Microsoft itself, the block named by "changed" below, and
    // not its 32-bit counterpart.
    r.SetView(View::Native);
    HKEY k = 0;
    // Opening, not creating, requires that Wine made this key, so the save should add no block to
    // system.reg.
    ASSERT_EQ(r.RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", &k), ERROR_SUCCESS);
    const char probe[] = "probe";
    // sizeof probe is 6, which includes the terminating NUL.
    ASSERT_EQ(r.RegSetValueExA(k, "MelodoraProbe", 0, REG_SZ, reinterpret_cast<const BYTE*>(probe), sizeof probe),
              ERROR_SUCCESS);
    HKEY n = 0;
    ASSERT_EQ(r.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Peer\\New", &n), ERROR_SUCCESS);
    ASSERT_EQ(r.RegSetValueExA(n, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(probe), sizeof probe), ERROR_SUCCESS);
    r.Save();
  }
  // system.reg: only the changed key's block differs.
  auto oldSys = Blocks(ReadFile(root_->Path() / "orig" / "system.reg"));
  auto newSys = Blocks(ReadFile(copy.Path() / "system.reg"));
  // This must stop the test on failure, because the loop indexes both vectors by the old size.
  ASSERT_EQ(oldSys.size(), newSys.size());
  // The hive text doubles each backslash and the C++ literal doubles it again, so four here mean
  // one key separator.
  const std::string changed = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion]";
  for (std::size_t i = 0; i < oldSys.size(); ++i) {
    ASSERT_EQ(oldSys[i].first, newSys[i].first);
    // For the changed key only the new value's line is required; the rest of its block is not
    // compared.
    if (oldSys[i].first == changed) {
      EXPECT_NE(newSys[i].second.find("\"MelodoraProbe\"=\"probe\"\n"), std::string::npos);
    } else {
      EXPECT_EQ(oldSys[i].second, newSys[i].second);
    }
  }
  // user.reg: the new key is inserted in its place, its parent rewritten, everything else as Wine wrote it.
  auto oldUser = Blocks(ReadFile(root_->Path() / "orig" / "user.reg"));
  auto newUser = Blocks(ReadFile(copy.Path() / "user.reg"));
  // Takes the blocks by value, so erasing leaves the caller's vector whole for the position check
  // below.
  auto drop = [](auto blocks, std::initializer_list<std::string> heads) {
    std::erase_if(blocks, [&](const auto& b) { return std::find(heads.begin(), heads.end(), b.first) != heads.end(); });
    return blocks;
  };
  // Peer is dropped on both sides because its block may change, and New because only the saved
  // file has it. What is left must match in content and in order.
  EXPECT_EQ(drop(oldUser, {"[Software\\\\Peer]"}), drop(newUser, {"[Software\\\\Peer]", "[Software\\\\Peer\\\\New]"}));
  // Gives the index of the block with this head, or the number of blocks when there is none.
  auto at = [](const auto& blocks, const std::string& head) {
    return std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == head; }) - blocks.begin();
  };
  // New directly after [br] fits an order by lower-case names: '[' (0x5B) comes before 'n' (0x6E),
  // though after 'N' (0x4E).
  EXPECT_EQ(at(newUser, "[Software\\\\Peer\\\\New]"), at(newUser, "[Software\\\\Peer\\\\\\[br\\]]") + 1);
  struct stat userdefAfter {};
  ::stat((copy.Path() / "userdef.reg").c_str(), &userdefAfter);
  // Comparing inodes shows a file that was replaced even if its contents are the same.
  EXPECT_EQ(userdefAfter.st_ino, userdefBefore.st_ino) << "an unchanged hive was written";
}

// A value of a "reg export" file: its type and data (text types in UTF-8 without the final NUL).
struct Exported {
  DWORD type;
  // A REG_DWORD is held as decimal text, so dword:0000002a becomes "42"; REG_BINARY is held as raw
  // bytes.
  std::string data;
};

// Reads the sections of a REGEDIT5 file (UTF-16) that "wine reg export" writes.
std::map<std::string, std::map<std::string, Exported>> ParseExport(const std::string& raw) {
  std::u16string u;
  // Starts at 2 to skip the byte order mark, then joins little-endian pairs. Going through
  // unsigned char avoids sign extension: E9 00 becomes 0x00E9.
  for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
    u += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8));
  }
  std::string text = text::Utf16ToUtf8(u);
  std::string joined;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A long hex value continues after a backslash, CR LF and two spaces. Those five characters
    // are removed (four here, one by the loop), so "01,\" and "  02" join as "01,02". This has to
    // be tested before the CR is dropped.
    if (text.compare(i, 5, "\\\r\n  ") == 0) {
      i += 4;
    } else if (text[i] != '\r') {
      joined += text[i];
    }
  }
  // Expects i on the opening quote and leaves it just past the closing one. For "a\"b"= it returns
  // a"b and i ends at 6, on the equals sign.
  auto unquote = [](const std::string& s, std::size_t& i) {
    std::string out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\') ++i;
      out += s[i];
    }
    ++i;
    return out;
  };
  auto bytes = [](const std::string& s) {
    std::string out;
    // Each byte takes two digits and a comma, hence the step of 3: "2a,00" is read at 0 and 3.
    for (std::size_t i = 0; i + 1 < s.size(); i += 3) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
  };
  std::map<std::string, std::map<std::string, Exported>> out;
  std::string section;
  std::size_t from = 0;
  while (from < joined.size()) {
    std::size_t nl = joined.find('\n', from);
    if (nl == std::string::npos) nl = joined.size();
    std::string line = joined.substr(from, nl - from);
    from = nl + 1;
    if (line.starts_with("[")) {
      // Removes only the outer brackets, so a key name that itself ends in "]" stays whole.
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Skips the header and blank lines.
    if (!line.starts_with("\"") && !line.starts_with("@")) continue;
    std::size_t i = 0;
    // "@" marks the default value, stored under the empty name. Both branches leave i on the
    // equals sign, so the data starts at i + 1.
    std::string name = line[0] == '@' ? (i = 1, std::string()) : unquote(line, i);
    std::string data = line.substr(i + 1);
    Exported v{REG_SZ, ""};
    if (data.starts_with("\"")) {
      std::size_t j = 0;
      v.data = unquote(data, j);
    } else if (data.starts_with("dword:")) {
      v = {REG_DWORD, std::to_string(std::stoul(data.substr(6), nullptr, 16))};
    } else if (data.starts_with("hex:")) {
      v = {REG_BINARY, bytes(data.substr(4))};
    } else if (data.starts_with("hex(")) {
      std::size_t close = data.find("):");
      // The number in brackets is hexadecimal. For example hex(7):61,00,00,00,62,00,00,00,00,00
      // gives type 7 and, once the trailing NULs are gone, "a\0b" of 3 characters.
      v.type = static_cast<DWORD>(std::stoul(data.substr(4, close - 4), nullptr, 16));
      std::string b = bytes(data.substr(close + 2));
      std::u16string w;
      for (std::size_t k = 0; k + 1 < b.size(); k += 2) {
        w += static_cast<char16_t>(static_cast<unsigned char>(b[k]) | (static_cast<unsigned char>(b[k + 1]) << 8));
      }
      while (!w.empty() && w.back() == u'\0') w.pop_back();
      v.data = text::Utf16ToUtf8(w);
    }
    out[section][name] = v;
  }
  return out;
}

TEST_F(WinePeer, WineReadsWhatWeWrite) {
  // The literal is split before the 1, a hex digit that would otherwise extend \xac.
  const std::string tricky =
      "quote \" back\\slash [x] caf\xc3\xa9 \xe2\x82\xac"
      "1";
  // Bytes 0 to 199 cover NUL, line breaks, quotes and backslashes as well as values above 0x7F.
  const std::string binary = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += static_cast<char>(i);
    return s;
  }();
  {
    // The suite's set-up waited for the wineserver to exit, so no running server holds an older
    // registry in memory that it could write over this save.
    Registry r = Registry::Load(prefix_);
    HKEY k = 0;
    ASSERT_EQ(r.RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Melodora\\Sub [\xc3\xa9]", &k), ERROR_SUCCESS);
    // Passes exactly data.size() bytes, so callers add the terminators themselves; "multi" gives
    // its length of 5 to keep the embedded NULs. A failed ASSERT leaves only the lambda, not the
    // test.
    auto set = [&](const char* name, DWORD type, const std::string& data) {
      ASSERT_EQ(r.RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                ERROR_SUCCESS);
    };
    set("text", REG_SZ, tricky + '\0');
    set("name \"with\" quotes", REG_SZ, std::string("x") + '\0');
    set("", REG_SZ, std::string("default") + '\0');
    set("expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x") + '\0');
    set("multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    set("dword", REG_DWORD, std::string("\x2a\0\0\0", 4));
    set("binary", REG_BINARY, binary);
    // The 32-bit view, as the installer sees it.
    HKEY w = 0;
    const std::string probe = std::string("32") + '\0';
    for (const char* path : {"Software\\Melodora32", "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                             "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\melo.exe"}) {
      ASSERT_EQ(r.RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &w), ERROR_SUCCESS);
      ASSERT_EQ(r.RegSetValueExA(w, "probe", 0, REG_SZ, reinterpret_cast<const BYTE*>(probe.data()),
                                 static_cast<DWORD>(probe.size())),
                ERROR_SUCCESS);
    }
    r.Save();
  }
  const std::filesystem::path exported = root_->Path() / "export.reg";
  // Z: is Wine's drive for the host's root directory, and /y overwrites without asking.
  ASSERT_EQ(Run({Wine(prefix_), "reg", "export", "HKCU\\Software\\Melodora", "Z:" + exported.string(), "/y"}), 0);
  auto sections = ParseExport(ReadFile(exported));
  auto it = sections.find("HKEY_CURRENT_USER\\Software\\Melodora\\Sub [\xc3\xa9]");
  ASSERT_NE(it, sections.end());
  auto& values = it->second;
  auto expect = [&](const std::string& name, DWORD type, const std::string& data) {
    auto v = values.find(name);
    // Returns from the lambda before v is dereferenced; the remaining values are still checked.
    ASSERT_NE(v, values.end()) << name;
    EXPECT_EQ(v->second.type, type) << name;
    EXPECT_EQ(v->second.data, data) << name;
  };
  expect("text", REG_SZ, tricky);
  expect("name \"with\" quotes", REG_SZ, "x");
  expect("", REG_SZ, "default");
  expect("expand", REG_EXPAND_SZ, "%SystemRoot%\\x");
  expect("multi", REG_MULTI_SZ, std::string("a\0b", 3));
  expect("dword", REG_DWORD, "42");
  expect("binary", REG_BINARY, binary);

  // Wine puts the 32-bit keys where its 32-bit programs find them.
  struct ViewCase {
    const char* key;
    // The exit codes expected from reg query: 0 when the value is found, 1 when it is not.
    int in32;
    int in64;
  };
  // The first two keys are redirected for 32-bit programs, so the 64-bit view must not show them.
  // App Paths is shared by both views, so its key is found in each.
  const ViewCase views[] = {
      {"HKLM\\Software\\Melodora32", 0, 1},
      {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", 0, 1},
      {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\melo.exe", 0, 0},
  };
  for (const auto& v : views) {
    EXPECT_EQ(Run({Wine(prefix_), "reg", "query", v.key, "/v", "probe", "/reg:32"}), v.in32) << v.key;
    EXPECT_EQ(Run({Wine(prefix_), "reg", "query", v.key, "/v", "probe", "/reg:64"}), v.in64) << v.key;
  }
  // Waits for the server to exit so that it is not still using the prefix when the suite deletes
  // it.
  Run({testsupport::kWineServer.string(), "-w"});
}

}  // namespace
}  // namespace platform::registry
