// The sample distribution the demo installs: every file line of its SETUP.LST parses, names a file that is on the
// media, and declares the size the installed file will have (a compressed source's expanded size, a split file's
// pieces together), so that the space check and the progress bar add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/SetupList.h"
#include "support/HostLookup.h"
#include "support/SetupHarness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

fs::path MediaDir() { return testsupport::SampleMediaDir(); }

// The size a source has once installed: an SZDD file names its expanded length in its header.
std::uintmax_t InstalledSize(const fs::path& source) {
  std::ifstream in(source, std::ios::binary);
  unsigned char header[14] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  static const unsigned char kSzdd[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
  if (in.gcount() == sizeof header && std::equal(kSzdd, kSzdd + 8, header)) {
    return header[10] | (header[11] << 8) | (header[12] << 16) | (std::uintmax_t{header[13]} << 24);
  }
  return fs::file_size(source);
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
    std::uintmax_t splitDeclared = 0, splitPieces = 0;
    bool inSplit = false;
    for (std::int16_t i = 1;; ++i) {
      bool more = false;
      ASSERT_NO_THROW(more = common::ParseFileEntry(s, section, i, entry)) << section << " File" << i;
      if (!more) break;
      ++lines;
      SCOPED_TRACE(std::string(section) + " " + entry.strSrcName);
      const fs::path source = MediaDir() / entry.strSrcName;
      ASSERT_TRUE(fs::is_regular_file(source));
      if (!inSplit) splitDeclared = static_cast<std::uintmax_t>(entry.lngSize);
      if (entry.fSplit || inSplit) {
        splitPieces += fs::file_size(source);
        inSplit = entry.fSplit;
        if (!inSplit) {
          EXPECT_EQ(splitDeclared, splitPieces);
          splitPieces = 0;
        }
      } else {
        EXPECT_EQ(static_cast<std::uintmax_t>(entry.lngSize), InstalledSize(source));
      }
    }
    EXPECT_FALSE(inSplit) << section << " ends inside a split file";
  }
  EXPECT_GT(lines, 0);
  EXPECT_TRUE(h.Boxes().empty());
}

}  // namespace
}  // namespace e2e
