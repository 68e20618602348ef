#include "platform/kernel/Profile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform::kernel {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ml-profile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "SETUP.LST";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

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

  std::filesystem::path dir_;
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

TEST_F(ProfileTest, LooksUpValuesAsWindowsDoes) {
  Write(file_, kSetupLst);
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Setup", "Title", "Melodora 32"},    // trimmed
      {"SETUP", "title", "Melodora 32"},    // names ignore case; the first key wins
      {"Setup", "AppExe", "MELO.EXE"},      // tabs trimmed too
      {"Setup", "Empty", ""},               // present but empty is not missing
      {"Setup", "Quoted", "  spaced out  "},
      {"Setup", "Single", "one"},
      {"Setup", "Twice", "\"twice\""},      // one pair only
      {"Setup", "Unbalanced", "\"open"},
      {"Setup", "Inner", "a \"b\" c"},
      {"Setup", "Equals", "a=b=c"},
      {"Setup", "Accent", "Caf\xC3\xA9 \xE2\x82\xAC"},  // Windows-1252 on disk, UTF-8 here
      {"Setup", "NoEquals", std::nullopt},
      {"Setup", "; indented comment", std::nullopt},
      {"Setup", "Late", std::nullopt},      // a later section of the same name is not merged
      {"Setup", "orphan", std::nullopt},
      {"Files", "File1", "1,,a.dll,a.dll,$(WinSysPath),,$(Shared),1/5/98,1024"},
      {"Files", "File2", std::nullopt},
      {"Nowhere", "Title", std::nullopt},
  };
  for (const Case& c : cases) {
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
      {"Key", 11, "0123456789"},      // just fits with its NUL
      {"Key", 10, "012345678"},       // cut to nSize-1
      {"Key", 1, ""},
      {"Missing", 4, "def"},          // the default is cut the same way ("default")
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
  const std::string keys = "Title\0AppExe\0Empty\0Quoted\0Single\0Twice\0Unbalanced\0Inner\0Equals\0NoEquals\0"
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
    EXPECT_EQ(buf.substr(0, c.expected.size()), c.expected) << (c.section ? c.section : "(sections)") << ' '
                                                            << c.nSize;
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

}  // namespace
}  // namespace platform::kernel
