/*
 * Writes PE images with chosen version resources into a test prefix and reads them back through
 * the service, first intact, then without a version, then damaged on purpose or at random. Reading
 * follows a fixed order: ask for the size, allocate a block of that size, have it filled, then
 * query values in it. A size of 0 means failure, and the reason is taken from GetLastError.
 * Queried values are pointers into the block, so they are good only while it lives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "platform/version/Version.h"
#include "platform/version/VersionTestSupport.h"

namespace platform::version {
namespace {

using testsupport::PeImageDesign;
using version_test::ImageBytes;
using version_test::TestPrefix;

// Holds copies rather than pointers, so it outlives the block it was read from.
struct ReadBack {
  VS_FIXEDFILEINFO fixed{};
  std::vector<std::pair<WORD, WORD>> translations;
};

// GetFileVersion's way: size, block, "\" and a copy of the 52 bytes; also the translation table.
std::optional<ReadBack> ReadVersion(VersionService& service, const std::string& file) {
  // Starts at a value other than 0, so that the check below shows the service really wrote to it.
  DWORD handle = 99;
  DWORD size = service.GetFileVersionInfoSizeA(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> block(size);
  if (!service.GetFileVersionInfoA(file.c_str(), handle, size, block.data())) return std::nullopt;
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", &fixed, &length)) return std::nullopt;
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  ReadBack r;
  std::memcpy(&r.fixed, fixed, sizeof r.fixed);
  void* table = nullptr;
  // A missing table is no failure: the list just stays empty, which is what an image without
  // translations should give.
  if (VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &table, &length)) {
    // Takes whole pairs of 4 bytes, language first and code page second; a shorter rest at the end
    // is left out. A length of 8 gives the pairs at 0 and 4.
    for (UINT at = 0; at + 4 <= length; at += 4) {
      WORD pair[2];
      std::memcpy(pair, static_cast<BYTE*>(table) + at, 4);
      r.translations.emplace_back(pair[0], pair[1]);
    }
  }
  return r;
}

TEST(FileVersionInfo, ReadsWhatTheImageCarries) {
  struct Case {
    const char* name;
    bool is64;
    std::array<std::uint16_t, 4> version;
    std::vector<std::pair<WORD, WORD>> translations;
    DWORD type;
  };
  const Case cases[] = {
      {"APP32.EXE", false, {1, 2, 3, 4}, {{0x0409, 1252}}, VFT_APP},
      {"LIB64.DLL", true, {5, 0, 2195, 1}, {{0x0407, 1252}}, VFT_DLL},
      // Components above 32767 are kept as the 16-bit words they are.
      {"BIG.DLL", false, {40000, 65535, 0, 32768}, {{0x0409, 1200}, {0x040C, 1252}}, VFT_DLL},
      {"NOTRANS.DLL", true, {3, 1, 0, 0}, {}, VFT_DLL},
  };
  TestPrefix prefix;
  VersionService service(prefix.M());
  for (const Case& c : cases) {
    PeImageDesign peImage;
    peImage.is64 = c.is64;
    peImage.fileVersion = c.version;
    // Differs from the file version of each case, so a reader that mixed up the two fields would
    // be caught.
    peImage.productVersion = {9, 8, 7, 6};
    peImage.translations = c.translations;
    peImage.fileType = c.type;
    testsupport::WriteFile(prefix.C() / "windows" / "system32" / c.name, ImageBytes(peImage));

    auto got = ReadVersion(service, std::string("c:\\WINDOWS\\System32\\") + c.name);
    ASSERT_TRUE(got) << c.name << " error " << service.GetLastError();
    EXPECT_EQ(got->fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(got->fixed.dwFileVersionMS, (DWORD{c.version[0]} << 16) | c.version[1]) << c.name;
    EXPECT_EQ(got->fixed.dwFileVersionLS, (DWORD{c.version[2]} << 16) | c.version[3]) << c.name;
    EXPECT_EQ(got->fixed.dwProductVersionMS, (DWORD{9} << 16) | 8) << c.name;
    EXPECT_EQ(got->fixed.dwFileType, c.type) << c.name;
    EXPECT_EQ(got->translations, c.translations) << c.name;
  }
}

TEST(FileVersionInfo, StringValuesComeAsUtf8AndNamesIgnoreCase) {
  TestPrefix prefix;
  VersionService service(prefix.M());
  PeImageDesign peImage;
  peImage.translations = {{0x0407, 1252}};
  peImage.strings = {{"CompanyName", "Müller & Söhne"}, {"FileVersion", "2.5.0.1"}};
  testsupport::WriteFile(prefix.C() / "app.dll", ImageBytes(peImage));

  DWORD size = service.GetFileVersionInfoSizeA("C:\\app.dll", nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(service.GetFileVersionInfoA("C:\\app.dll", 0, size, block.data()));

  struct Query {
    const char* path;
    const char* text;  // nullptr: no such value
  };
  // The table name is language and code page in hexadecimal: 0407, then 04E4 for 1252. The image
  // has only that table, so 040904E4 finds nothing although it would hold the same strings by
  // name.
  const Query queries[] = {
      {"\\StringFileInfo\\040704E4\\CompanyName", "Müller & Söhne"},
      {"\\stringfileinfo\\040704e4\\fileversion", "2.5.0.1"},
      {"\\StringFileInfo\\040904E4\\CompanyName", nullptr},
      {"\\StringFileInfo\\040704E4\\ProductName", nullptr},
      {"\\Nothing", nullptr},
  };
  for (const Query& q : queries) {
    void* value = nullptr;
    UINT length = 0;
    BOOL found = VerQueryValueA(block.data(), q.path, &value, &length);
    if (q.text == nullptr) {
      EXPECT_FALSE(found) << q.path;
      continue;
    }
    ASSERT_TRUE(found) << q.path;
    EXPECT_STREQ(static_cast<const char*>(value), q.text) << q.path;
    EXPECT_EQ(length, std::strlen(q.text) + 1) << q.path;
  }

  // A buffer smaller than the size asked for is refused, not filled with a cut tree.
  std::vector<BYTE> small(size - 1);
  EXPECT_FALSE(service.GetFileVersionInfoA("C:\\app.dll", 0, size - 1, small.data()));
  EXPECT_EQ(service.GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FileVersionInfo, FilesWithoutAVersionSayWhy) {
  TestPrefix prefix;
  VersionService service(prefix.M());
  PeImageDesign none;
  none.resources = PeImageDesign::Resources::None;
  PeImageDesign other;
  other.resources = PeImageDesign::Resources::OtherOnly;
  testsupport::WriteFile(prefix.C() / "none.exe", ImageBytes(none));
  testsupport::WriteFile(prefix.C() / "other.exe", ImageBytes(other));
  testsupport::WriteFile(prefix.C() / "readme.txt", "Version=1.2.3\r\n");
  // These 41 bytes begin like an executable but end before offset 0x3C, where the position of the
  // PE header would be found.
  testsupport::WriteFile(prefix.C() / "mz.exe", "MZ this is a DOS program and nothing more");
  std::filesystem::create_directories(prefix.C() / "folder.dll");

  struct Case {
    const char* path;
    DWORD error;
  };
  // An image with no resources and one with resources of other kinds give the same error, while a
  // file that is no PE image gives ERROR_BAD_FORMAT. A missing file is told apart from a missing
  // directory.
  const Case cases[] = {
      {"C:\\missing.dll", ERROR_FILE_NOT_FOUND},
      {"C:\\nodir\\missing.dll", ERROR_PATH_NOT_FOUND},
      {"C:\\none.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"C:\\other.exe", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"C:\\readme.txt", ERROR_BAD_FORMAT},
      {"C:\\mz.exe", ERROR_BAD_FORMAT},
      {"C:\\folder.dll", ERROR_ACCESS_DENIED},
      {"C:\\..\\..\\..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND},  // ".." stops at the drive root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service.GetFileVersionInfoSizeA(c.path, nullptr), 0u) << c.path;
    EXPECT_EQ(service.GetLastError(), c.error) << c.path;
    BYTE block[256];
    // A caller may skip the size query, so the second function has to refuse the same files on its
    // own.
    EXPECT_FALSE(service.GetFileVersionInfoA(c.path, 0, sizeof block, block)) << c.path;
  }
}

// Damage aimed at each structure the reader walks; each must give a file without a version.
TEST(FileVersionInfo, DamagedImagesHaveNoVersion) {
  PeImageDesign peImage;
  peImage.strings = {{"FileVersion", "1.0"}};
  testsupport::PeImageLayout layout;
  const std::vector<std::uint8_t> good = testsupport::BuildPeImage(peImage, &layout);
  // Stores the value with its lowest byte first, as PE files do: 0x7FFFFFF0 becomes F0 FF FF 7F.
  // Being static, it can be used in the lambdas below without a capture.
  static constexpr auto put32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::size_t rsrc = layout.resourceSection;
  // Section headers are 40 bytes long, so this is the second one. Its size in the file is at +16
  // and its position in the file at +20.
  const std::size_t rsrcHeader = layout.sectionTable + 40;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  // The resource tree has three directories of 24 bytes, a 16-byte header and one 8-byte entry
  // each, at 0, 0x18 and 0x30, followed by the data entry at 0x48 with its size at 0x4C. An
  // entry's target is at +20 of its directory, and the top bit marks it as a directory. So
  // 0x80000000 leads back to the root, which must not send the reader round in circles, and a
  // plain 0x48 offers data where a directory is due.
  const Case cases[] = {
      {"cut inside the headers", [](auto& b) { b.resize(0x90); }},
      {"cut inside the resource table", [&](auto& b) { b.resize(rsrc + 0x20); }},
      {"cut inside the version data", [&](auto& b) { b.resize(layout.versionData + 40); }},
      {"PE header beyond the end", [](auto& b) { put32(b, 0x3C, 0x7FFFFFF0); }},
      {"unknown optional header", [&](auto& b) { b[layout.peHeader + 24] = 0x77; }},
      {"sections beyond the end",
       [&](auto& b) {
         // Sets the section count to 65535, whose headers alone would take 2,621,400 bytes.
         b[layout.peHeader + 6] = 0xFF;
         b[layout.peHeader + 7] = 0xFF;
       }},
      {"resource data beyond the end", [&](auto& b) { put32(b, rsrcHeader + 20, 0x7FFFFF00); }},
      {"resource size beyond the section", [&](auto& b) { put32(b, rsrcHeader + 16, 0x10); }},
      {"directory entries beyond the end",
       [&](auto& b) {
         // Sets the number of entries with an ID in the root directory to 65535, or 524,280 bytes
         // of entries.
         b[rsrc + 14] = 0xFF;
         b[rsrc + 15] = 0xFF;
       }},
      {"type directory pointing at itself", [&](auto& b) { put32(b, rsrc + 0x18 + 20, 0x80000000u); }},
      {"language level pointing back up", [&](auto& b) { put32(b, rsrc + 0x30 + 20, 0x80000000u); }},
      {"type entry without a directory", [&](auto& b) { put32(b, rsrc + 20, 0x48); }},
      {"data entry beyond the end", [&](auto& b) { put32(b, rsrc + 0x48, 0x7FFFFFF0); }},
      {"data size smaller than the tree", [&](auto& b) { put32(b, rsrc + 0x4C, 8); }},
      {"root length zero",
       [&](auto& b) {
         // The first word of the version data is the length of the whole tree; 0 is less than the
         // root's own header.
         b[layout.versionData] = 0;
         b[layout.versionData + 1] = 0;
       }},
      {"root length beyond the data",
       [&](auto& b) {
         b[layout.versionData] = 0xFF;
         b[layout.versionData + 1] = 0xFF;
       }},
      {"fixed block without signature", [&](auto& b) { b[layout.versionData + 40] ^= 0xFF; }},
      {"root key not terminated",
       [&](auto& b) {
         // The key starts after three words, and its 15 characters and NUL end at 38, with padding
         // up to the fixed block at 40. Overwriting all of it leaves no NUL where the key should
         // stop.
         for (std::size_t at = layout.versionData + 6; at < layout.versionData + 40; at += 2) b[at] = 'A';
       }},
  };
  TestPrefix prefix;
  VersionService service(prefix.M());
  for (const Case& c : cases) {
    // Each case starts from the intact image, so only its own damage can be the cause of the
    // failure.
    std::vector<std::uint8_t> image = good;
    c.damage(image);
    testsupport::WriteFile(prefix.C() / "bad.dll", std::string(image.begin(), image.end()));
    EXPECT_EQ(service.GetFileVersionInfoSizeA("C:\\bad.dll", nullptr), 0u) << c.what;
    EXPECT_NE(service.GetLastError(), 0u) << c.what;
  }
  // The undamaged image reads.
  testsupport::WriteFile(prefix.C() / "good.dll", std::string(good.begin(), good.end()));
  // Without this check, a mistake in building the image would make every case above pass for the
  // wrong reason.
  EXPECT_GT(service.GetFileVersionInfoSizeA("C:\\good.dll", nullptr), 0u);
}

// Random damage anywhere in the image: every answer is either a version or a failure with an error, and every
// query over a block that was handed out stays inside it (run under ASan to see the latter).
TEST(FileVersionInfo, RandomDamageNeverBreaksTheReader) {
  TestPrefix prefix;
  VersionService service(prefix.M());
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  // Adding or dropping a call to random changes all the rounds after it.
  std::mt19937 random(20240611);
  for (bool is64 : {false, true}) {
    PeImageDesign peImage;
    peImage.is64 = is64;
    peImage.translations = {{0x0409, 1252}, {0x0407, 1250}};
    peImage.strings = {{"FileVersion", "4.0.1"}, {"ProductName", "Melodora"}};
    const std::vector<std::uint8_t> good = testsupport::BuildPeImage(peImage);
    for (int round = 0; round < 1500; ++round) {
      std::vector<std::uint8_t> image = good;
      // Between 1 and 8 bytes are hit; the same place may be hit twice.
      const int hits = 1 + static_cast<int>(random() % 8);
      for (int h = 0; h < hits; ++h) {
        std::size_t at = random() % image.size();
        // About a third of the hits write 0xFF, which turns lengths, counts and offsets into large
        // values more often than even chance would.
        image[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xFF : random());
      }
      // About one round in five also cuts the image, to anything from 0 bytes to one less than its
      // full size.
      if (random() % 5 == 0) image.resize(random() % image.size());
      testsupport::WriteFile(prefix.C() / "fuzz.dll", std::string(image.begin(), image.end()));

      DWORD size = service.GetFileVersionInfoSizeA("C:\\fuzz.dll", nullptr);
      if (size == 0) {
        EXPECT_NE(service.GetLastError(), 0u);
        continue;
      }
      std::vector<BYTE> block(size);
      // Once a size has been given, filling a block of that size has to succeed: both functions
      // must come to the same verdict on a damaged file.
      ASSERT_TRUE(service.GetFileVersionInfoA("C:\\fuzz.dll", 0, size, block.data()));
      for (const char* query : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904E4\\FileVersion",
                                "\\StringFileInfo\\040904E4\\ProductName", "\\StringFileInfo\\040904E4"}) {
        void* value = nullptr;
        UINT length = 0;
        // Not finding a value is an acceptable answer for a damaged tree; only a value that is
        // reported has to lie within the block.
        if (VerQueryValueA(block.data(), query, &value, &length)) {
          const BYTE* p = static_cast<const BYTE*>(value);
          ASSERT_GE(p, block.data()) << query;
          // Equality is allowed, as a value may end exactly where the block does.
          ASSERT_LE(p + length, block.data() + block.size()) << query;
        }
      }
    }
  }
}

}  // namespace
}  // namespace platform::version
