// The sample distribution the demo installs: every file line of its SETUP.LST parses, names a file that is on the
// media, and declares that file's real size, so that the space check and the progress bar add up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/SetupList.h"
#include "support/SetupHarness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

fs::path MediaDir() {
  const char* dir = std::getenv("ML_SOURCE_DIR");
  return (dir ? fs::path(dir) : fs::path(__FILE__).parent_path().parent_path().parent_path()) / "media";
}

TEST(SampleMedia, EveryFileLineNamesAFileOfTheMediaWithItsSize) {
  testsupport::SetupHarness h;
  common::Setup& s = h.setup;
  fs::copy_file(MediaDir() / "SETUP.LST", h.Host(R"(C:\windows\SETUP.LST)"));
  s.strWinDir = R"(C:\windows\)";
  s.strWinSysDir = R"(C:\windows\system32\)";
  s.strSetupListPath = R"(C:\windows\SETUP.LST)";
  s.strDestinationDir = R"(C:\Program Files\Melodora32\)";

  EXPECT_EQ(common::ReadProfileValue(s, s.strSetupListPath, "Setup", "Title"), "Melodora32");
  EXPECT_EQ(common::ReadProfileValue(s, s.strSetupListPath, "Setup", "AppExe"), "Melodora32.exe");
  int lines = 0;
  for (const char* section : {"Files", "AppFiles"}) {
    common::FileEntry entry;
    for (std::int16_t i = 1;; ++i) {
      bool more = false;
      ASSERT_NO_THROW(more = common::ParseFileEntry(s, section, i, entry)) << section << " File" << i;
      if (!more) break;
      ++lines;
      SCOPED_TRACE(std::string(section) + " " + entry.strSrcName);
      const fs::path source = MediaDir() / entry.strSrcName;
      ASSERT_TRUE(fs::is_regular_file(source));
      if (!entry.fSplit) {
        EXPECT_EQ(static_cast<std::uintmax_t>(entry.lngSize), fs::file_size(source));
      }
    }
  }
  EXPECT_GT(lines, 0);
  EXPECT_TRUE(h.Boxes().empty());
}

}  // namespace
}  // namespace e2e
