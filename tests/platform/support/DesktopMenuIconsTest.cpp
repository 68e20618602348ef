// Icons of desktop entries: the names Wine gives them, every depth of image decoded pixel for pixel, the PNG
// files written, a program's icon groups by index and by id, and damaged files that must yield no icon.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "fixtures/shell/TestIcon.h"
#include "platform/support/DesktopMenuIcons.h"
#include "support/Files.h"
#include "support/HostLookup.h"
#include "support/TempDir.h"
#include "support/WinePeer.h"

namespace platform::support {
namespace {

namespace fs = std::filesystem;

class DesktopMenuIconsTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path p = dir_.Path() / name;
    testsupport::WriteFile(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }
  static std::vector<std::uint8_t> Bytes(const fs::path& p) {
    const std::string s = testsupport::ReadFile(p);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  // The iconmarker program (marker.c with TestIcon.h's icon as group 1 and a lone 16-pixel image as group 7).
  static fs::path IconProgram() {
#ifdef ML_WIN32_FIXTURES_DIR
    return fs::path(ML_WIN32_FIXTURES_DIR) / "iconmarker.exe";
#else
    return {};
#endif
  }

  testsupport::TempDir dir_{"icons"};
};

// What each pixel of a test image must decode to: the mask hides as transparent black, alpha as it is.
void ExpectTestImage(const IconImage& image, const test_icon::Layout& layout) {
  SCOPED_TRACE(std::to_string(layout.size) + " px, " + std::to_string(layout.bits) + " bits");
  ASSERT_EQ(image.width, layout.size);
  ASSERT_EQ(image.height, layout.size);
  EXPECT_EQ(image.bitCount, layout.bits);
  ASSERT_EQ(image.rgba.size(), layout.size * layout.size * 4);
  int wrong = 0;
  for (std::uint32_t y = 0; y < layout.size; ++y) {
    for (std::uint32_t x = 0; x < layout.size; ++x) {
      std::uint8_t bgr[3];
      std::uint8_t alpha = 255;
      if (layout.bits <= 8) {
        test_icon::PaletteColour(test_icon::PaletteIndex(layout, x, y), bgr);
      } else {
        test_icon::DirectColour(layout, x, y, bgr);
      }
      if (layout.bits == 32) {
        alpha = test_icon::Alpha(layout, x, y);
      } else if (test_icon::Transparent(layout, x, y)) {
        bgr[0] = bgr[1] = bgr[2] = alpha = 0;
      }
      const std::uint8_t* p = &image.rgba[(y * layout.size + x) * 4];
      if (p[0] != bgr[2] || p[1] != bgr[1] || p[2] != bgr[0] || p[3] != alpha) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A decoded image has all its pixels; a stored PNG is kept as it is.
void ExpectWhole(const IconImage& image) {
  if (image.png.empty()) {
    EXPECT_EQ(image.rgba.size(), std::size_t{image.width} * image.height * 4);
  } else {
    EXPECT_TRUE(image.rgba.empty());
  }
  EXPECT_GT(image.width, 0u);
  EXPECT_GT(image.height, 0u);
}

TEST(DesktopMenuIconNames, AreWinesCrcOfThePathAndTheIndex) {
  struct Case {
    const char* path;
    std::int32_t index;
    const char* name;
  };
  // As Wine 8's menu builder named them.
  const Case cases[] = {
      {"C:\\windows\\system32\\winhlp32.exe", 0, "C06E_winhlp32.0"},
      {"C:\\windows\\system32\\notepad.exe", 0, "2E40_notepad.0"},
      {"C:\\marker dir\\iconmarker.exe", 0, "C0F6_iconmarker.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(IconName(c.path, c.index), c.name) << c.path;
  // The file name loses its last extension only; the index is signed.
  const Case names[] = {
      {"C:\\marker dir\\iconmarker.exe", -7, "iconmarker.-7"},
      {"C:\\a.b\\noext", 2, "noext.2"},
      {"C:\\app\\c.d.ico", 0, "c.d.0"},
  };
  for (const auto& c : names) {
    const std::string name = IconName(c.path, c.index);
    EXPECT_EQ(name.substr(name.find('_') + 1), c.name) << c.path;
    EXPECT_EQ(name.find('_'), 4u) << c.path;
  }
}

TEST_F(DesktopMenuIconsTest, IcoFilesDecodeEveryDepth) {
  const fs::path ico = Write("test.ico", test_icon::IcoFile());
  const auto images = ReadIcon(ico, 0);
  const auto& layouts = test_icon::Layouts();
  ASSERT_EQ(images.size(), layouts.size());
  for (std::size_t i = 0; i < layouts.size(); ++i) ExpectTestImage(images[i], layouts[i]);

  // One image a size: of the two 32-pixel ones, the one with more bits.
  const auto best = BestImagePerSize(images);
  ASSERT_EQ(best.size(), 4u);
  EXPECT_EQ(best[1].width, 32u);
  EXPECT_EQ(best[1].bitCount, 32);

  EXPECT_TRUE(ReadIcon(ico, 1).empty());  // an .ico file has one icon
}

TEST_F(DesktopMenuIconsTest, PngFilesHoldTheImage) {
  const auto images = ReadIcon(Write("test.ico", test_icon::IcoFile()), 0);
  ASSERT_FALSE(images.empty());
  for (const auto& image : images) {
    const std::vector<std::uint8_t> png = EncodePng(image);
    ASSERT_GT(png.size(), 8u + 25u + 12u + 12u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // Chunks with good CRCs; the image data inflates to filter-0 rows of the image.
    std::vector<std::uint8_t> packed;
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
      const std::size_t length = (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
      ASSERT_LE(at + 12 + length, png.size());
      const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                             png.begin() + static_cast<std::ptrdiff_t>(at + 8));
      const std::size_t crcAt = at + 8 + length;
      const std::uint32_t crc =
          (std::uint32_t{png[crcAt]} << 24) | (png[crcAt + 1] << 16) | (png[crcAt + 2] << 8) | png[crcAt + 3];
      EXPECT_EQ(crc, ::crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4))) << type;
      if (type == "IDAT")
        packed.insert(packed.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(crcAt));
      chunks.push_back(type);
      at = crcAt + 4;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    std::vector<std::uint8_t> raw(image.height * (image.width * 4 + 1));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    ASSERT_EQ(::uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const auto row = raw.begin() + static_cast<std::ptrdiff_t>(y * (image.width * 4 + 1));
      EXPECT_EQ(*row, 0);
      pixels.insert(pixels.end(), row + 1, row + 1 + image.width * 4);
    }
    EXPECT_EQ(pixels, image.rgba);
  }
}

TEST_F(DesktopMenuIconsTest, ProgramsGiveTheirGroupsByIndexAndById) {
  ML_REQUIRE_PEER(!IconProgram().empty() && fs::exists(IconProgram()),
                  "the mingw-made iconmarker.exe was not built (i686-w64-mingw32-gcc missing)");
  struct Case {
    std::int32_t index;
    std::size_t images;  // 0: no such icon
  };
  const Case cases[] = {
      {0, test_icon::Layouts().size()}, {1, 1}, {-1, test_icon::Layouts().size()}, {-7, 1}, {2, 0}, {-2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const auto images = ReadIcon(IconProgram(), c.index);
    ASSERT_EQ(images.size(), c.images);
    if (c.images == 1) ExpectTestImage(images[0], {16, 4});
    if (c.images > 1) {
      for (std::size_t i = 0; i < images.size(); ++i) ExpectTestImage(images[i], test_icon::Layouts()[i]);
    }
  }
}

TEST_F(DesktopMenuIconsTest, DamagedFilesHaveNoIconAndNeverFault) {
  std::vector<std::vector<std::uint8_t>> originals{test_icon::IcoFile()};
  if (!IconProgram().empty() && fs::exists(IconProgram())) originals.push_back(Bytes(IconProgram()));
  for (const auto& original : originals) {
    // Cut short anywhere: only whole images come out.
    for (std::size_t cut = 0; cut < original.size(); cut += 1 + cut / 7) {
      const auto images = ReadIcon(
          Write("cut",
                std::vector<std::uint8_t>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut))),
          0);
      for (const auto& image : images) ExpectWhole(image);
    }
    // Every field of the headers and directories set to its largest value in turn (offsets, counts and sizes
    // pointing anywhere): the file's first bytes, and a program's resource section.
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, 1024}};
    const std::string rsrc = ".rsrc";
    if (auto at = std::search(original.begin(), original.end(), rsrc.begin(), rsrc.end()); at != original.end()) {
      const std::size_t header = static_cast<std::size_t>(at - original.begin());
      const std::size_t raw = original[header + 20] | (original[header + 21] << 8) | (original[header + 22] << 16);
      ranges.emplace_back(raw, raw + 512);
    }
    for (const auto& [from, to] : ranges) {
      for (std::size_t at = from; at + 4 <= std::min(to, original.size()); at += 2) {
        auto damaged = original;
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(at),
                  damaged.begin() + static_cast<std::ptrdiff_t>(at + 4), 0xFF);
        for (const auto& image : ReadIcon(Write("bad", damaged), 0)) ExpectWhole(image);
      }
    }
  }
  EXPECT_TRUE(ReadIcon(dir_.Path() / "missing.exe", 0).empty());
  EXPECT_TRUE(ReadIcon(Write("text.exe", {'M', 'Z', 'h', 'i'}), 0).empty());
}

}  // namespace
}  // namespace platform::support
