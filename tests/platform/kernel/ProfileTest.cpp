#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel/Profile.h"
#include "support/TempDir.h"

namespace platform::kernel {

namespace {

struct HashCase {
  const char* label;
  std::uint32_t (*hash)(std::string_view, std::uint32_t);  // null: the real one
};
const HashCase kHashes[] = {
    {"real hash", nullptr},
    {"every name alike", [](std::string_view, std::uint32_t) -> std::uint32_t { return 0x5EED5EEDU; }},
    {"section ignored, length only",
     [](std::string_view folded, std::uint32_t) -> std::uint32_t {
       return static_cast<std::uint32_t>(folded.size()) * 0x9E3779B9U;
     }},
};

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { file_ = dir_ / "SETUP.LST"; }

  static void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The call with a buffer of nSize bytes; the buffer's bytes up to the count returned plus the final NUL(s).
  std::string Get(const char* section, const char* key, const char* def, DWORD nSize, DWORD* count = nullptr) {
    std::string buf(nSize + 4, '#');
    const DWORD n = cache_.GetPrivateProfileStringA(file_, section, key, def, buf.data(), nSize);
    if (count != nullptr) *count = n;
    return buf.substr(0, n);
  }

  testsupport::TempDir tmp_{"profile"};
  std::filesystem::path dir_ = tmp_.Path();
  std::filesystem::path file_;
  ProfileCache cache_;
};

constexpr const char* kSetupLst =
    "; leading comment\r\n"
    "orphan=before any section\r\n"
    "[Setup]\r\n"
    "Title = Melodora 32 \r\n"
    "AppExe=\tMELO.EXE\t\r\n"
    "Empty=\r\n"
    "Quoted=\"  spaced out  \"\r\n"
    "Single='one'\r\n"
    "Twice=\"\"twice\"\"\r\n"
    "Unbalanced=\"open\r\n"
    "Inner=a \"b\" c\r\n"
    "Equals=a=b=c\r\n"
    "  ; indented comment=not a key\r\n"
    "NoEquals\r\n"
    "title=second title\r\n"
    "Accent=Caf\xE9 \x80\r\n"
    "  [ Files ]  trailing\r\n"
    "File1=1,,a.dll,a.dll,$(WinSysPath),,$(Shared),1/5/98,1024\r\n"
    "[setup]\r\n"
    "Title=duplicate section\r\n"
    "Late=only in the duplicate\r\n";

struct LookupCase {
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};
const LookupCase kSetupLstLookups[] = {
    {"Setup", "Title", "Melodora 32"},  // trimmed
    {"SETUP", "title", "Melodora 32"},  // names ignore case; the first key wins
    {"Setup", "AppExe", "MELO.EXE"},    // tabs trimmed too
    {"Setup", "Empty", ""},             // present but empty is not missing
    {"Setup", "Quoted", "  spaced out  "},
    {"Setup", "Single", "one"},
    {"Setup", "Twice", "\"twice\""},  // one pair only
    {"Setup", "Unbalanced", "\"open"},
    {"Setup", "Inner", "a \"b\" c"},
    {"Setup", "Equals", "a=b=c"},
    {"Setup", "Accent", "Caf\xC3\xA9 \xE2\x82\xAC"},  // Windows-1252 on disk, UTF-8 here
    {"Setup", "NoEquals", std::nullopt},
    {"Setup", "; indented comment", std::nullopt},
    {"Setup", "Late", std::nullopt},  // a later section of the same name is not merged
    {"Setup", "orphan", std::nullopt},
    {"Files", "File1", "1,,a.dll,a.dll,$(WinSysPath),,$(Shared),1/5/98,1024"},
    {"Files", "File2", std::nullopt},
    {"Nowhere", "Title", std::nullopt},
};

TEST_F(ProfileTest, LooksUpValuesAsWindowsDoes) {
  Write(file_, kSetupLst);
  for (const LookupCase& c : kSetupLstLookups) {
    EXPECT_EQ(cache_.Lookup(file_, c.section, c.key), c.expected) << c.section << '/' << c.key;
    const std::string got = Get(c.section, c.key, "<default>", 255);
    EXPECT_EQ(got, c.expected.value_or("<default>")) << c.section << '/' << c.key;
  }
}

TEST_F(ProfileTest, DefaultsAndBuffers) {
  Write(file_, "[S]\nKey=0123456789\nWide=\xE9\xE9\xE9\n");
  DWORD n = 0;
  EXPECT_EQ(Get("S", "Missing", "fallback   ", 255, &n), "fallback");
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(Get("S", "Missing", "  lead", 255), "  lead");
  EXPECT_EQ(Get("S", "Missing", nullptr, 255, &n), "");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Get("Nope", "Key", "d", 255), "d");
  cache_.Clear();
  EXPECT_EQ(cache_.GetPrivateProfileStringA(dir_ / "absent.ini", "S", "Key", "d ", nullptr, 10), 0u);

  struct Case {
    const char* key;
    DWORD nSize;
    std::string expected;
  };
  const Case cases[] = {
      {"Key", 11, "0123456789"},  // just fits with its NUL
      {"Key", 10, "012345678"},   // cut to nSize-1
      {"Key", 1, ""},
      {"Missing", 4, "def"},  // the default is cut the same way ("default")
      {"Wide", 7, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"Wide", 6, "\xC3\xA9\xC3\xA9"},  // never half a character
  };
  for (const Case& c : cases) {
    std::string buf(c.nSize + 2, '#');
    const DWORD got = cache_.GetPrivateProfileStringA(file_, "S", c.key, "default", buf.data(), c.nSize);
    EXPECT_EQ(buf.substr(0, got), c.expected) << c.key << ' ' << c.nSize;
    EXPECT_EQ(buf[got], '\0') << c.key << ' ' << c.nSize;
  }
  std::string untouched = "##";
  EXPECT_EQ(cache_.GetPrivateProfileStringA(file_, "S", "Key", "", untouched.data(), 0), 0u);
  EXPECT_EQ(untouched, "##");
}

TEST_F(ProfileTest, ListsSectionAndKeyNames) {
  Write(file_, kSetupLst);
  using namespace std::string_literals;
  const std::string sections = "Setup\0Files\0setup\0\0"s;
  const std::string keys =
      "Title\0AppExe\0Empty\0Quoted\0Single\0Twice\0Unbalanced\0Inner\0Equals\0NoEquals\0"
      "title\0Accent\0\0"s;
  struct Case {
    const char* section;
    DWORD nSize;
    std::string expected;  // the whole buffer up to and including the final NULs
    DWORD count;
  };
  const Case cases[] = {
      {nullptr, 255, sections, static_cast<DWORD>(sections.size() - 1)},
      {nullptr, static_cast<DWORD>(sections.size()), sections, static_cast<DWORD>(sections.size() - 1)},
      {nullptr, 9, "Setup\0F\0\0"s, 7},  // the last name cut, then two NULs: nSize-2
      {nullptr, 8, "Setup\0\0\0"s, 6},
      {nullptr, 7, "Setup\0\0"s, 5},
      {nullptr, 2, "\0\0"s, 0},
      {"files", 255, "File1\0\0"s, 6},
      {"SETUP", 255, keys, static_cast<DWORD>(keys.size() - 1)},
      {"Missing", 255, "\0\0"s, 0},
  };
  for (const Case& c : cases) {
    std::string buf(c.nSize + 2, '#');
    const DWORD got = cache_.GetPrivateProfileStringA(file_, c.section, nullptr, "default", buf.data(), c.nSize);
    EXPECT_EQ(got, c.count) << (c.section ? c.section : "(sections)") << ' ' << c.nSize;
    EXPECT_EQ(buf.substr(0, c.expected.size()), c.expected) << (c.section ? c.section : "(sections)") << ' ' << c.nSize;
  }
  EXPECT_EQ(cache_.KeyNames(file_, "Files"), std::vector<std::string>{"File1"});
}

TEST_F(ProfileTest, RereadsAFileThatChanged) {
  Write(file_, "[S]\nK=old1\n");
  EXPECT_EQ(cache_.Lookup(file_, "S", "K"), "old1");

  // Same size rewritten in place: only the modification time tells.
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  Write(file_, "[S]\nK=new1\n");
  timespec times[2] = {before.st_atim, before.st_mtim};
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  EXPECT_EQ(cache_.Lookup(file_, "S", "K"), "new1");

  // Replaced by another file with the same size and time: the inode tells.
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  const auto other = dir_ / "other";
  Write(other, "[S]\nK=new2\n");
  timespec same[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), same, 0), 0);
  std::filesystem::rename(other, file_);
  EXPECT_EQ(cache_.Lookup(file_, "S", "K"), "new2");

  std::filesystem::remove(file_);
  EXPECT_EQ(cache_.Lookup(file_, "S", "K"), std::nullopt);
  Write(file_, "[S]\nK=back\n");
  EXPECT_EQ(cache_.Lookup(file_, "S", "K"), "back");
}

TEST_F(ProfileTest, CollidingNamesFindOnlyTheirOwnLines) {
  Write(file_, kSetupLst);
  const auto other = dir_ / "dups.ini";
  Write(other,
        "[A]\r\nK\r\nk=first\r\nK=second\r\nShared=in A\r\n"
        "[B]\r\nK=in B\r\n"
        "[a]\r\nK=in the later A\r\nOnly=later A\r\n"
        "[B]\r\nExtra=later B\r\n");
  const LookupCase dups[] = {
      {"A", "K", "first"},  // the line without '=' is no key; the first with one wins
      {"a", "k", "first"},
      {"A", "Shared", "in A"},
      {"B", "K", "in B"},
      {"A", "Only", std::nullopt},  // later sections of a name stay unreachable
      {"B", "Extra", std::nullopt},
      {"B", "Shared", std::nullopt},  // a key of another section, even when the hashes
                                      // agree
      {"C", "K", std::nullopt},
  };
  for (const HashCase& h : kHashes) {
    ProfileCache cache(h.hash);
    for (const LookupCase& c : kSetupLstLookups)
      EXPECT_EQ(cache.Lookup(file_, c.section, c.key), c.expected) << h.label << ": " << c.section << '/' << c.key;
    for (const LookupCase& c : dups)
      EXPECT_EQ(cache.Lookup(other, c.section, c.key), c.expected) << h.label << ": " << c.section << '/' << c.key;
    EXPECT_EQ(cache.SectionNames(other), (std::vector<std::string>{"A", "B", "a", "B"})) << h.label;
    EXPECT_EQ(cache.KeyNames(other, "a"), (std::vector<std::string>{"K", "k", "K", "Shared"})) << h.label;
    EXPECT_EQ(cache.KeyNames(other, "b"), std::vector<std::string>{"K"}) << h.label;
  }
}

TEST_F(ProfileTest, ConvertsWindows1252NamesAndValues) {
  Write(file_,
        "[R\xE9glages]\r\n"
        "Cl\xE9=caf\xE9\r\n"
        "\x8A"
        "um=\"\x80 100\"\r\n"
        "\x9F=\xFF\r\n"
        "Undefined=\x81\x8D\r\n"
        "Nbsp=\xA0x\xA0\r\n");
  const LookupCase cases[] = {
      {"r\xC3\xA9glages", "Cl\xC3\xA9", "caf\xC3\xA9"},
      {"R\xC3\x89GLAGES", "CL\xC3\x89", "caf\xC3\xA9"},       // Latin-1 letters fold
      {"R\xC3\xA9glages", "\xC5\xA1um", "\xE2\x82\xAC 100"},  // Š written as 0x8A, asked as š
      {"R\xC3\xA9glages", "\xC3\xBF", "\xC3\xBF"},            // Ÿ (0x9F) folds to ÿ
      {"R\xC3\xA9glages", "Undefined", "\xC2\x81\xC2\x8D"},   // the code page's holes map to C1 controls
      {"R\xC3\xA9glages", "Nbsp", "\xC2\xA0x\xC2\xA0"},       // a no-break space is no blank
      {"R\xC3\xA9glages", "Cle", std::nullopt},
      {"Reglages", "Cl\xC3\xA9", std::nullopt},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(cache_.Lookup(file_, c.section, c.key), c.expected) << c.key;
  EXPECT_EQ(cache_.SectionNames(file_), std::vector<std::string>{"R\xC3\xA9glages"});
  EXPECT_EQ(cache_.KeyNames(file_, "R\xC3\xA9GLAGES"),
            (std::vector<std::string>{"Cl\xC3\xA9", "\xC5\xA0um", "\xC5\xB8", "Undefined", "Nbsp"}));
}

TEST_F(ProfileTest, AFileRewrittenWithTheSameSizeIsReadAgain) {
  // The lines move under the index: kept past the change, it would read one key's line for another, or a piece
  // of a line for a whole one.
  const std::string before = "[S]\nAlpha=1\nBeta=2\n";
  struct Rewrite {
    const char* label;
    std::string after;
    std::vector<LookupCase> lookups;  // in this order: the first reads a line the old index points at
    std::vector<std::string> keys;
  };
  const Rewrite rewrites[] = {
      {"lines of other lengths",
       "[S]\nGam=33\nAlpha=8\n",
       {{"S", "Alpha", "8"}, {"S", "Gam", "33"}, {"S", "Beta", std::nullopt}},
       {"Gam", "Alpha"}},
      {"other names on the same lines",
       "[S]\nBeta=99\nAlpha=\n",
       {{"S", "Alpha", ""}, {"S", "Beta", "99"}},
       {"Beta", "Alpha"}},
      {"the old line now the start of a longer one",
       "[S]\nAlpha=1 Beta=2\n",
       {{"S", "Alpha", "1 Beta=2"}, {"S", "Beta", std::nullopt}},
       {"Alpha"}},
      {"the old line now inside another",
       "[S]\nKey=xxxxBeta=2\n",
       {{"S", "Beta", std::nullopt}, {"S", "Key", "xxxxBeta=2"}, {"S", "Alpha", std::nullopt}},
       {"Key"}},
  };
  for (const Rewrite& r : rewrites) {
    ASSERT_EQ(r.after.size(), before.size()) << r.label;
    for (const bool keepTime : {false, true}) {  // the same time too: only reading the lines back tells
      const std::string label = std::string(r.label) + (keepTime ? ", time kept" : ", time differs");
      Write(file_, before);
      ProfileCache cache;
      if (keepTime)
        ASSERT_EQ(cache.SectionNames(file_), std::vector<std::string>{"S"}) << label;  // indexed, no line read yet
      else
        ASSERT_EQ(cache.Lookup(file_, "S", "Beta"), "2") << label;  // with the lines read ahead of it
      struct stat old {};
      ASSERT_EQ(::stat(file_.c_str(), &old), 0);
      Write(file_, r.after);
      timespec times[2] = {old.st_atim, old.st_mtim};
      if (!keepTime) times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
      ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
      for (const LookupCase& c : r.lookups)
        EXPECT_EQ(cache.Lookup(file_, c.section, c.key), c.expected) << label << ": " << c.key;
      EXPECT_EQ(cache.KeyNames(file_, "S"), r.keys) << label;
    }
  }
}

TEST_F(ProfileTest, WalksALargeSectionWithLinesLongerThanAnyRead) {
  // Lines cross the reads the index is built with; one line spans several; the last has no line end.
  constexpr int kKeys = 30000;
  const std::string longValue(200000, 'x');
  std::string content = "[Setup]\r\nTitle=T\r\n[Files]\r\n";
  for (int n = 1; n <= kKeys; ++n) {
    content += "File" + std::to_string(n) + "=" + std::to_string(n * 7) + ",$(AppPath)\\f" + std::to_string(n);
    if (n == kKeys / 2) content += longValue;
    if (n != kKeys) content += "\r\n";
  }
  Write(file_, content);
  for (int n = 1; n <= kKeys + 1; ++n) {
    std::string expected = std::to_string(n * 7) + ",$(AppPath)\\f" + std::to_string(n);
    if (n == kKeys / 2) expected += longValue;
    const std::optional<std::string> got = cache_.Lookup(file_, "Files", "file" + std::to_string(n));
    if (n > kKeys) {
      EXPECT_EQ(got, std::nullopt);
    } else if (got != expected) {
      ADD_FAILURE() << "File" << n << ": " << got.value_or("(missing)").substr(0, 80);
      break;
    }
  }
  EXPECT_EQ(cache_.Lookup(file_, "Setup", "Title"), "T");
  const std::vector<std::string> keys = cache_.KeyNames(file_, "Files");
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kKeys));
  EXPECT_EQ(keys.front(), "File1");
  EXPECT_EQ(keys.back(), "File" + std::to_string(kKeys));
}

// Descriptors the process holds on files under dir, with whether each closes on exec.
std::vector<std::pair<std::string, bool>> DescriptorsUnder(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, bool>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || target.rfind(dir.string(), 0) != 0) continue;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    found.emplace_back(target, flags >= 0 && (flags & FD_CLOEXEC) != 0);
  }
  return found;
}

TEST_F(ProfileTest, HoldsAFewDescriptorsAndNoneOfAFileGone) {
  constexpr int kFiles = 20;
  for (int round = 0; round < 2; ++round) {  // the second round reopens the files the first let go
    for (int n = 0; n < kFiles; ++n) {
      const auto path = dir_ / ("f" + std::to_string(n) + ".ini");
      if (round == 0) Write(path, "[S]\nK=" + std::to_string(n) + "\n");
      EXPECT_EQ(cache_.Lookup(path, "S", "K"), std::to_string(n)) << path;
    }
  }
  auto held = DescriptorsUnder(dir_);
  EXPECT_GE(held.size(), 1u);
  EXPECT_LE(held.size(), 8u);  // a handful, not one per file ever read
  for (const auto& [target, cloexec] : held) EXPECT_TRUE(cloexec) << target;

  const auto last = dir_ / ("f" + std::to_string(kFiles - 1) + ".ini");
  std::filesystem::remove(last);
  EXPECT_EQ(cache_.Lookup(last, "S", "K"), std::nullopt);
  for (const auto& [target, cloexec] : DescriptorsUnder(dir_))
    EXPECT_NE(target.rfind(last.string(), 0), 0u) << target;  // "... (deleted)" once held past its removal
  cache_.Clear();
  EXPECT_TRUE(DescriptorsUnder(dir_).empty());
}

}  // namespace
}  // namespace platform::kernel
