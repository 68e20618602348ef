// Writes small PE images (32- or 64-bit) that carry a version resource, for tests that need real files with
// versions: a .text section and a .rsrc section whose resource table holds one VS_VERSIONINFO (type 16, id 1)
// with its fixed block, an optional StringFileInfo table and a VarFileInfo\Translation table.
// Header-only and free of the product's headers, so that any suite can use it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using PeTranslations = std::vector<std::pair<std::uint16_t, std::uint16_t>>;  // language, code page

// U.S. English, Windows-1252.
inline PeTranslations DefaultPeTranslations() {
  PeTranslations t;
  t.emplace_back(0x0409, 1252);
  return t;
}

struct PeImageDesign {
  enum class Resources { Version, OtherOnly, None };

  bool is64 = false;
  std::array<std::uint16_t, 4> fileVersion{1, 0, 0, 0};  // major, minor, third, fourth
  std::array<std::uint16_t, 4> productVersion{1, 0, 0, 0};
  std::uint32_t fileType = 1;  // VFT_APP; 2 = VFT_DLL
  std::uint32_t fileSubtype = 0;
  std::uint32_t fileOs = 0x00040004;  // VOS_NT_WINDOWS32
  // When empty, there is no VarFileInfo table, the resource is filed under language 0 and a string
  // table keeps the fallback name 040904B0.
  PeTranslations translations = DefaultPeTranslations();
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8; kept under the first translation
  Resources resources = Resources::Version;
};

// Where the parts of a built image lie, for tests that damage them on purpose.
struct PeImageLayout {
  std::size_t peHeader = 0;  // "PE\0\0"
  std::size_t sectionTable = 0;
  std::size_t resourceSection = 0;  // file offset of .rsrc
  std::size_t versionData = 0;      // file offset of the VS_VERSIONINFO root (0 without one)
  std::size_t versionSize = 0;
};

namespace pe_detail {

// Writes the low byte first, over bytes that must already exist, since nothing here grows the
// buffer. Bits above the low sixteen are dropped.
inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
inline void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  Put32(b, at, static_cast<std::uint32_t>(v));
  Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void Append16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}
inline void Append32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
// Alignment counts from the start of the buffer, not of the node. That works because the whole
// version tree grows in one buffer from offset 0, which BuildPeImage then places at 0x58 in .rsrc,
// itself a multiple of four.
inline void Pad4(std::vector<std::uint8_t>& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

inline std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three following
    // bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    if (extra > 0) cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += extra + 1;
    // Code points past 0xFFFF take two units of ten bits each: 0x1F600 less 0x10000 is 0xF600,
    // which gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// One node: header, key, value, then the children the callback appends (each starting on four bytes).
template <typename Children>
void Node(std::vector<std::uint8_t>& b, const std::string& key, std::uint16_t type, std::uint16_t valueLength,
          const std::vector<std::uint8_t>& value, Children children) {
  // The length covers the children, so it is known only at the end: a zero holds its place until
  // Put16 fills it in. The field has sixteen bits, so a node with all its children must stay below
  // 0x10000 bytes.
  const std::size_t start = b.size();
  Append16(b, 0);
  // Passed apart from value because the unit depends on the type: text counts UTF-16 units with
  // the terminator, binary data counts bytes. The text "1.0" has length 4 but takes 8 bytes.
  Append16(b, valueLength);
  Append16(b, type);
  for (char16_t c : Utf16(key)) Append16(b, c);
  Append16(b, 0);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  // The callbacks call Pad4 before they start a node, so that padding counts towards the parent's
  // length and not towards that of the sibling before it.
  children(b);
  Put16(b, start, static_cast<std::uint32_t>(b.size() - start));
}
inline void Leaf(std::vector<std::uint8_t>& b, const std::string& key, std::uint16_t type, std::uint16_t valueLength,
                 const std::vector<std::uint8_t>& value) {
  Node(b, key, type, valueLength, value, [](std::vector<std::uint8_t>&) {});
}

}  // namespace pe_detail

// The VS_VERSIONINFO resource alone.
inline std::vector<std::uint8_t> BuildVersionResource(const PeImageDesign& peImage) {
  using namespace pe_detail;
  std::vector<std::uint8_t> fixed(52, 0);
  const auto& f = peImage.fileVersion;
  const auto& p = peImage.productVersion;
  Put32(fixed, 0, 0xFEEF04BD);
  Put32(fixed, 4, 0x00010000);
  Put32(fixed, 8, (static_cast<std::uint32_t>(f[0]) << 16) | f[1]);
  Put32(fixed, 12, (static_cast<std::uint32_t>(f[2]) << 16) | f[3]);
  Put32(fixed, 16, (static_cast<std::uint32_t>(p[0]) << 16) | p[1]);
  Put32(fixed, 20, (static_cast<std::uint32_t>(p[2]) << 16) | p[3]);
  Put32(fixed, 24, 0x3F);
  Put32(fixed, 32, peImage.fileOs);
  Put32(fixed, 36, peImage.fileType);
  Put32(fixed, 40, peImage.fileSubtype);

  std::vector<std::uint8_t> out;
  // The 6-byte header and the key's 16 units, terminator included, end at 38, so padding puts the
  // fixed block at 40 and its end at 92.
  Node(out, "VS_VERSION_INFO", 0, 52, fixed, [&](std::vector<std::uint8_t>& b) {
    if (!peImage.strings.empty()) {
      Pad4(b);
      Node(b, "StringFileInfo", 1, 0, {}, [&](std::vector<std::uint8_t>& b2) {
        char table[9] = "040904B0";
        // The table is named after the first translation in hex, language then code page: 0x0409
        // and 1252 give 040904E4. Two 16-bit values make eight digits, which with the terminator
        // fill the array exactly.
        if (!peImage.translations.empty()) {
          std::snprintf(table, sizeof table, "%04X%04X", peImage.translations.front().first,
                        peImage.translations.front().second);
        }
        Pad4(b2);
        Node(b2, table, 1, 0, {}, [&](std::vector<std::uint8_t>& b3) {
          for (const auto& [name, text] : peImage.strings) {
            std::vector<std::uint8_t> value;
            const std::u16string t = Utf16(text);
            for (char16_t c : t) Append16(value, c);
            Append16(value, 0);
            Pad4(b3);
            Leaf(b3, name, 1, static_cast<std::uint16_t>(t.size() + 1), value);
          }
        });
      });
    }
    if (!peImage.translations.empty()) {
      Pad4(b);
      Node(b, "VarFileInfo", 1, 0, {}, [&](std::vector<std::uint8_t>& b2) {
        std::vector<std::uint8_t> pairs;
        for (const auto& [language, codePage] : peImage.translations) {
          Append16(pairs, language);
          Append16(pairs, codePage);
        }
        Pad4(b2);
        Leaf(b2, "Translation", 0, static_cast<std::uint16_t>(pairs.size()), pairs);
      });
    }
  });
  return out;
}

// The whole image. layout, when given, tells where its parts lie.
inline std::vector<std::uint8_t> BuildPeImage(const PeImageDesign& peImage, PeImageLayout* layout = nullptr) {
  using namespace pe_detail;
  // File positions are fixed, so the headers must end by kTextRaw. In the larger, 64-bit case 0x80
  // + 4 + 20 + 240 and two 40-byte section headers come to 0x1D8, which leaves room for just one
  // more.
  constexpr std::size_t kPeOffset = 0x80;
  constexpr std::uint32_t kFileAlign = 0x200;
  constexpr std::uint32_t kSectionAlign = 0x1000;
  constexpr std::uint32_t kTextRva = 0x1000, kRsrcRva = 0x2000;
  constexpr std::size_t kTextRaw = 0x200, kRsrcRaw = 0x400;
  const std::size_t optionalSize = peImage.is64 ? 240 : 224;

  // .rsrc: type directory -> name directory -> language directory -> data entry -> data.
  std::vector<std::uint8_t> rsrc;
  std::size_t versionAt = 0, versionSize = 0;
  if (peImage.resources != PeImageDesign::Resources::None) {
    const bool version = peImage.resources == PeImageDesign::Resources::Version;
    const std::vector<std::uint8_t> data =
        version ? BuildVersionResource(peImage) : std::vector<std::uint8_t>{'<', '?', 'x', 'm', 'l', '?', '>', 0};
    // Appends a directory with a single entry, 16 + 8 = 0x18 bytes. Three of them end at 0x48,
    // where the 16-byte data entry lies, and the data follows at 0x58. The calls below spell these
    // offsets out, so another entry would mean changing them.
    auto directory = [&](std::uint32_t id, std::uint32_t target) {
      for (int i = 0; i < 12; ++i) rsrc.push_back(0);
      Append16(rsrc, 0);  // named entries
      Append16(rsrc, 1);  // id entries
      Append32(rsrc, id);
      Append32(rsrc, target);
    };
    // The high bit marks a target that is another directory; the language entry leaves it clear
    // because it leads to the data entry. Targets count from the start of .rsrc.
    directory(version ? 16 : 24, 0x80000000u | 0x18);
    directory(1, 0x80000000u | 0x30);
    directory(peImage.translations.empty() ? 0 : peImage.translations.front().first, 0x48);
    // Unlike the directory targets, this is an address relative to the image base: 0x2000 + 0x58 =
    // 0x2058.
    Append32(rsrc, kRsrcRva + 0x58);
    Append32(rsrc, static_cast<std::uint32_t>(data.size()));
    Append32(rsrc, 0);
    Append32(rsrc, 0);
    // Must be taken before the data is appended, while rsrc.size() is still 0x58; the file offset
    // is then 0x458.
    versionAt = version ? kRsrcRaw + rsrc.size() : 0;
    versionSize = version ? data.size() : 0;
    rsrc.insert(rsrc.end(), data.begin(), data.end());
  }
  // Rounds up to whole file blocks: 600 bytes become 1024, while an empty rsrc stays 0 and the
  // image ends after the .text block.
  const std::size_t rsrcRawSize = (rsrc.size() + kFileAlign - 1) / kFileAlign * kFileAlign;
  const std::uint32_t sectionCount = rsrc.empty() ? 1 : 2;

  std::vector<std::uint8_t> image(kRsrcRaw + rsrcRawSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPeOffset);
  image[kPeOffset] = 'P';
  image[kPeOffset + 1] = 'E';
  const std::size_t coff = kPeOffset + 4;
  Put16(image, coff, peImage.is64 ? 0x8664 : 0x014C);
  Put16(image, coff + 2, sectionCount);
  Put16(image, coff + 16, static_cast<std::uint32_t>(optionalSize));
  std::uint32_t characteristics = 0x0002 | (peImage.is64 ? 0x0020 : 0x0100);
  if (peImage.fileType == 2) characteristics |= 0x2000;
  Put16(image, coff + 18, characteristics);

  const std::size_t opt = coff + 20;
  Put16(image, opt, peImage.is64 ? 0x20B : 0x10B);
  image[opt + 2] = 6;
  Put32(image, opt + 4, kFileAlign);  // size of code
  Put32(image, opt + 16, kTextRva);   // entry point
  Put32(image, opt + 20, kTextRva);   // base of code
  // The 64-bit header has no base of data: its 8-byte image base covers that field's place too, so
  // the offsets from 32 to 68 are the same in both formats.
  if (peImage.is64) {
    Put64(image, opt + 24, 0x140000000ull);
  } else {
    Put32(image, opt + 24, kRsrcRva);  // base of data
    Put32(image, opt + 28, 0x00400000);
  }
  Put32(image, opt + 32, kSectionAlign);
  Put32(image, opt + 36, kFileAlign);
  Put16(image, opt + 40, 4);  // OS version
  Put16(image, opt + 48, 4);  // subsystem version
  const std::uint32_t rsrcVirtual =
      static_cast<std::uint32_t>((rsrc.size() + kSectionAlign - 1) / kSectionAlign * kSectionAlign);
  Put32(image, opt + 56, kRsrcRva + std::max<std::uint32_t>(rsrcVirtual, kSectionAlign));  // size of image
  Put32(image, opt + 60, static_cast<std::uint32_t>(kTextRaw));                            // size of headers
  Put16(image, opt + 68, 2);                                                               // Windows GUI
  // The four stack and heap sizes above take 8 bytes each instead of 4, which moves everything
  // after them by 16.
  const std::size_t countField = peImage.is64 ? 108 : 92;
  const std::size_t directories = peImage.is64 ? 112 : 96;
  if (peImage.is64) {
    Put64(image, opt + 72, 0x100000);
    Put64(image, opt + 80, 0x1000);
    Put64(image, opt + 88, 0x100000);
    Put64(image, opt + 96, 0x1000);
  } else {
    Put32(image, opt + 72, 0x100000);
    Put32(image, opt + 76, 0x1000);
    Put32(image, opt + 80, 0x100000);
    Put32(image, opt + 84, 0x1000);
  }
  Put32(image, opt + countField, 16);
  if (!rsrc.empty()) {
    Put32(image, opt + directories + 16, kRsrcRva);
    Put32(image, opt + directories + 20, static_cast<std::uint32_t>(rsrc.size()));
  }

  const std::size_t sections = opt + optionalSize;
  // Relies on the image being zeroed: a name shorter than eight characters gets its padding from
  // the bytes already there.
  auto section = [&](std::size_t at, const char* name, std::uint32_t vsize, std::uint32_t rva, std::uint32_t rawSize,
                     std::uint32_t rawPtr, std::uint32_t flags) {
    for (int i = 0; i < 8 && name[i] != '\0'; ++i)
      image[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(name[i]);
    Put32(image, at + 8, vsize);
    Put32(image, at + 12, rva);
    Put32(image, at + 16, rawSize);
    Put32(image, at + 20, rawPtr);
    Put32(image, at + 36, flags);
  };
  section(sections, ".text", 0x10, kTextRva, kFileAlign, kTextRaw, 0x60000020);
  image[kTextRaw] = 0xC3;  // ret
  if (!rsrc.empty()) {
    section(sections + 40, ".rsrc", static_cast<std::uint32_t>(rsrc.size()), kRsrcRva,
            static_cast<std::uint32_t>(rsrcRawSize), kRsrcRaw, 0x40000040);
    std::copy(rsrc.begin(), rsrc.end(), image.begin() + static_cast<std::ptrdiff_t>(kRsrcRaw));
  } else {
    image.resize(kRsrcRaw);
  }
  if (layout != nullptr) *layout = {kPeOffset, sections, kRsrcRaw, versionAt, versionSize};
  return image;
}

inline void WritePeImage(const std::filesystem::path& path, const PeImageDesign& peImage) {
  const std::vector<std::uint8_t> image = BuildPeImage(peImage);
  // A failed open shows up in the check after the write, because the stream stays failed. Missing
  // directories are not created.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testsupport
