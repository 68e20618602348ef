#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/PathTests.h"
#include "common/Setup.h"
#include "platform/toolkit/MessageBox.h"
#include "support/SetupHarness.h"

namespace commontest {
namespace {

namespace tk = platform::toolkit;

class PathTestsTest : public ::testing::Test {
 protected:
  testsupport::SetupHarness h;
  common::Setup& setup = h.setup;

  void SetUp() override {
    h.WriteFile("C:\\data\\file.txt", "contents");
    h.WriteFile("C:\\data\\sub\\inner.txt", "x");
  }
};

TEST(AddBackslashTest, EndsInOneBackslashWithoutTrailingBlanks) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\\"},
      {"   ", "\\"},
      {"C:\\apps", "C:\\apps\\"},
      {"C:\\apps\\", "C:\\apps\\"},
      {"C:\\apps   ", "C:\\apps\\"},
      {"C:\\apps\\  ", "C:\\apps\\  "},  // ends in a backslash once the blanks are set aside: unchanged
      {"  C:\\apps", "  C:\\apps\\"},    // only trailing blanks go
  };
  for (const auto& [in, out] : cases) {
    std::string path = in;
    common::AddBackslash(path);
    EXPECT_EQ(path, out) << "'" << in << "'";
  }
}

TEST_F(PathTestsTest, FileAndDirectoryTests) {
  struct Case {
    const char* path;
    bool file, dir;
  };
  const Case cases[] = {
      {"C:\\data\\file.txt", true, false},
      {"c:\\DATA\\FILE.TXT", true, false},
      {"C:\\data\\file.txt\\", true, false},  // one trailing backslash is not part of the name
      {"C:\\data", false, true},
      {"C:\\data\\", false, true},
      {"C:\\data\\sub", false, true},
      {"C:\\", false, true},
      {"C:\\nothing", false, false},
      {"C:\\nothing\\deeper\\", false, false},
      {"Q:\\no drive", false, false},
      {"", false, true},  // "\" + "*.*": the root of the current drive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::fFileExists(setup, c.path), c.file) << c.path;
    EXPECT_EQ(common::fDirExists(setup, c.path), c.dir) << c.path;
  }
}

TEST_F(PathTestsTest, FileExistsLeavesNoFileOpen) {
  const int before = h.files.FreeFile();
  ASSERT_TRUE(common::fFileExists(setup, "C:\\data\\file.txt"));
  EXPECT_EQ(h.files.FreeFile(), before);
}

TEST_F(PathTestsTest, ValidatePathNormalisesUsablePathsAndRejectsTheOthers) {
  // A long existing directory: the system cannot parse a name this long, but it can be entered.
  std::string longDir = "C:\\data";
  while (longDir.size() < 140) longDir += "\\a-rather-long-directory-name";
  h.WriteFile(longDir + "\\x.txt", "x");

  struct Case {
    std::string path;
    std::string result;
  };
  const Case cases[] = {
      {"C:\\apps", "C:\\apps\\"},
      {"C:\\apps\\", "C:\\apps\\"},
      {"C:\\data\\sub", "C:\\data\\sub\\"},
      {"C:\\apps\\..\\other", "C:\\other\\"},
      {longDir, longDir + "\\"},
      {"apps", ""},                // no drive
      {"C:apps", ""},              // no backslash after the drive
      {"\\apps", ""},              // a single leading backslash
      {"C:\\data\\file.txt", ""},  // names a file
      {"C:\\a|b", ""},             // cannot be parsed, cannot be entered
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::ValidatePath(setup, c.path, false), c.result) << c.path;
  }
  EXPECT_TRUE(h.Boxes().empty()) << "no box without the show flag";
}

TEST_F(PathTestsTest, AnInvalidPathIsExplainedWhenAsked) {
  EXPECT_EQ(common::ValidatePath(setup, "apps", true), "");
  ASSERT_EQ(h.Boxes().size(), 1u);
  const tk::MessageBoxRequest& box = h.Boxes()[0];
  EXPECT_EQ(box.title, "Invalid Directory Name");
  EXPECT_EQ(box.style, tk::MB_ICONEXCLAMATION);
  EXPECT_EQ(box.text,
            "The specified directory:\n\napps\n\nis invalid, incomplete, or write protected.  Please type a full "
            "path with drive letter; for example 'C:\\APPS'.");
}

TEST_F(PathTestsTest, ADriveThatCannotBeReadIsInvalidOnceTheUserGivesUp) {
  const std::filesystem::path root = h.MapDrive('E', platform::kernel::DRIVE_REMOVABLE);
  std::filesystem::remove_all(root);  // no disk in the drive
  setup.strSetupCaption = "Melodora32 Setup";

  h.driver.Answer(tk::IDRETRY).Answer(tk::IDCANCEL);
  EXPECT_EQ(common::ValidatePath(setup, "E:\\apps", true), "");
  ASSERT_EQ(h.Boxes().size(), 3u);  // the drive test asked twice, then the invalid-directory box
  EXPECT_EQ(h.Boxes()[0].style, tk::MB_RETRYCANCEL | tk::MB_ICONEXCLAMATION);
  EXPECT_EQ(h.Boxes()[0].title, "Melodora32 Setup");
  EXPECT_EQ(h.Boxes()[2].title, "Invalid Directory Name");
}

}  // namespace
}  // namespace commontest
