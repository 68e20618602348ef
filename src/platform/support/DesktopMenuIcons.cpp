/*
 * Reads the images of one icon from a Windows program or .ico file, turns them into PNG bytes and
 * derives a repeatable name for them. ReadIcon maps the file and goes by its first two bytes: a
 * program's resource tree is searched, anything else is tried as an .ico directory. Both ways hand
 * each image's bytes to DecodeImage, which keeps a PNG as it is and unpacks a DIB into top-down
 * RGBA. BestImagePerSize then thins the list and EncodePng produces the file contents. Offsets and
 * sizes come from the file itself, so reads are bounded by View, and an image that cannot be
 * decoded is left out while the others remain.
 */
#include "platform/support/DesktopMenuIcons.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "platform/base/Text.h"

namespace platform::support {
namespace {

constexpr std::uint32_t RT_ICON = 3;
// A group lists the images of one icon and refers to each by the id of an RT_ICON resource, which
// holds the bytes.
constexpr std::uint32_t RT_GROUP_ICON = 14;
// Bounds what a header can make DecodeDib allocate: at most 1024 x 1024 x 4 bytes, or 4 MiB.
constexpr std::uint32_t kMaxDimension = 1024;
// A directory states its size in two 16-bit counts, so a file could claim up to 131070 entries;
// those past this limit are not read.
constexpr std::size_t kMaxDirectoryEntries = 4096;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Bounded little-endian reads over a byte range.
class View {
 public:
  View(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Subtracts instead of adding, since at + n could wrap around. For 10 bytes, Has(8, 2) holds,
  // Has(8, 3) does not, and Has(10, 0) does.
  bool Has(std::size_t at, std::size_t n) const { return at <= size_ && n <= size_ - at; }
  // Reads past the end give 0, so a short file fails a signature test or shows a count of 0 and
  // needs no check of its own. The wider reads are 0 as a whole when any of their bytes is out of
  // range.
  std::uint8_t U8(std::size_t at) const { return Has(at, 1) ? data_[at] : 0; }
  std::uint16_t U16(std::size_t at) const {
    return Has(at, 2) ? static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8)) : 0;
  }
  std::uint32_t U32(std::size_t at) const {
    return Has(at, 4) ? static_cast<std::uint32_t>(U16(at) | (static_cast<std::uint32_t>(U16(at + 2)) << 16)) : 0;
  }
  std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
  // Unchecked, unlike the reads above: the range must have passed Has first.
  const std::uint8_t* At(std::size_t at) const { return data_ + at; }
  std::size_t Size() const { return size_; }

 private:
  // Borrowed, not owned; a View and those cut from it are valid only while the mapping exists.
  const std::uint8_t* data_;
  std::size_t size_;
};

// A file mapped for reading: programs can be large, and only their headers and icons are read.
class MappedFile {
 public:
  // On failure the members stay null and 0, so Bytes gives an empty View and ReadIcon ends with no
  // images. The mapping stays valid after the descriptor is closed.
  explicit MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // An empty file cannot be mapped, and only a regular file has a size that can be relied on
    // here.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const std::uint8_t*>(p);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  // A copy would unmap the same range a second time.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  View Bytes() const { return View(data_, size_); }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The resource table of a PE image: the sections to map RVAs and where the resource directory lies.
class PeResources {
 public:
  static std::optional<PeResources> Open(const View& file) {
    if (file.U16(0) != 0x5A4D) return std::nullopt;  // "MZ"
    // The DOS header keeps the position of the PE header at 0x3C. The 24 bytes required there are
    // the signature and the 20-byte file header.
    const std::size_t pe = file.U32(0x3C);
    if (!file.Has(pe, 24) || file.U32(pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
    const std::size_t sectionCount = file.U16(pe + 6);
    const std::size_t optionalSize = file.U16(pe + 20);
    const std::size_t optional = pe + 24;
    const std::uint16_t magic = file.U16(optional);
    std::size_t countAt = 0;
    // The two magics tell 32-bit from 64-bit images, whose wider fields push the count of data
    // directories from offset 92 to 108.
    if (magic == 0x10B) {
      countAt = optional + 92;
    } else if (magic == 0x20B) {
      countAt = optional + 108;
    } else {
      return std::nullopt;
    }
    // Resources are the third data directory, so at least three 8-byte slots must be present and
    // lie within the declared optional header.
    if (file.U32(countAt) < 3 || countAt + 4 + 3 * 8 > optional + optionalSize) return std::nullopt;
    PeResources out(file);
    out.root_ = file.U32(countAt + 4 + 2 * 8);
    if (out.root_ == 0) return std::nullopt;
    const std::size_t table = optional + optionalSize;
    // The section table starts right after the optional header, 40 bytes per section; one that is
    // cut short rejects the whole file.
    for (std::size_t i = 0; i < sectionCount; ++i) {
      const std::size_t s = table + i * 40;
      if (!file.Has(s, 40)) return std::nullopt;
      out.sections_.push_back(
          {file.U32(s + 12), std::max(file.U32(s + 8), file.U32(s + 16)), file.U32(s + 20), file.U32(s + 16)});
    }
    return out;
  }

  // One slot of a resource directory. For a named entry, id holds the offset of its name string,
  // which is why Find passes over those.
  struct Entry {
    bool named = false;
    std::uint32_t id = 0;
    std::uint32_t offset = 0;  // from the directory's root
    bool directory = false;
  };

  // The entries of the directory at `offset` from the resource root, in their stored order (names, then ids).
  std::vector<Entry> Directory(std::uint32_t offset) const {
    std::vector<Entry> out;
    const auto at = FileOffset(static_cast<std::uint64_t>(root_) + offset, 16);
    if (!at) return out;
    // The 16-byte header ends with the count of named entries at 12 and of numbered ones at 14.
    const std::size_t count = static_cast<std::size_t>(file_.U16(*at + 12)) + file_.U16(*at + 14);
    for (std::size_t i = 0; i < count && i < kMaxDirectoryEntries; ++i) {
      // Entry i lies at 16 + i * 8, so entry 2 is at 32. Each is located separately, and the first
      // that falls outside the section ends the list with the earlier ones kept.
      const auto e = FileOffset(static_cast<std::uint64_t>(root_) + offset + 16 + i * 8, 8);
      if (!e) break;
      const std::uint32_t name = file_.U32(*e);
      const std::uint32_t data = file_.U32(*e + 4);
      // The top bit is a flag and the other 31 are the value: a data word of 0x80000010 means a
      // subdirectory at offset 0x10.
      out.push_back({(name & 0x80000000u) != 0, name & 0x7FFFFFFFu, data & 0x7FFFFFFFu, (data & 0x80000000u) != 0});
    }
    return out;
  }

  // The bytes of the first language of a resource named by a directory entry.
  std::optional<View> Data(const Entry& name) const {
    // The tree runs from type to name to language, so the entry given must be a directory whose
    // first child is a leaf.
    if (!name.directory) return std::nullopt;
    const auto languages = Directory(name.offset);
    if (languages.empty() || languages.front().directory) return std::nullopt;
    const auto entry = FileOffset(static_cast<std::uint64_t>(root_) + languages.front().offset, 16);
    if (!entry) return std::nullopt;
    // A leaf holds the data's RVA, not an offset from the resource root as in the rest of the
    // tree, so root_ is not added.
    const auto data = FileOffset(file_.U32(*entry), file_.U32(*entry + 4));
    if (!data) return std::nullopt;
    return View(file_.At(*data), file_.U32(*entry + 4));
  }

  std::optional<Entry> Find(const std::vector<Entry>& entries, std::uint32_t id) const {
    for (const auto& e : entries) {
      if (!e.named && e.id == id) return e;
    }
    return std::nullopt;
  }

 private:
  struct Section {
    std::uint32_t rva, size, fileOffset, fileSize;
  };
  explicit PeResources(const View& file) : file_(file) {}

  // Maps n bytes at an RVA to their place in the file. With a section at RVA 0x2000 stored at
  // 0x400, 0x2010 becomes 0x410. The 64-bit argument keeps the callers' sums from wrapping.
  std::optional<std::size_t> FileOffset(std::uint64_t rva, std::size_t n) const {
    for (const auto& s : sections_) {
      if (rva < s.rva || rva - s.rva >= s.size) continue;
      const std::uint64_t inSection = rva - s.rva;
      // A section can be larger in memory than in the file; the part beyond its stored bytes has
      // nothing to read.
      if (inSection + n > s.fileSize) return std::nullopt;
      const std::uint64_t at = s.fileOffset + inSection;
      if (!file_.Has(static_cast<std::size_t>(at), n)) return std::nullopt;
      return static_cast<std::size_t>(at);
    }
    return std::nullopt;
  }

  View file_;
  std::uint32_t root_ = 0;
  std::vector<Section> sections_;
};

// A DIB as icons store it: the colour bitmap (height counted twice), then the 1-bit AND mask, both bottom-up.
std::optional<IconImage> DecodeDib(const View& dib) {
  const std::uint32_t headerSize = dib.U32(0);
  if (headerSize < 40 || !dib.Has(0, headerSize)) return std::nullopt;
  const std::int32_t width = dib.I32(4);
  // A stored height of 64 means 32 rows of picture. Negative heights are refused below.
  const std::int32_t height = dib.I32(8) / 2;
  const std::uint16_t bits = dib.U16(14);
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxDimension ||
      static_cast<std::uint32_t>(height) > kMaxDimension || dib.U32(16) != 0) {  // BI_RGB only
    return std::nullopt;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  std::size_t colours = 0;
  if (bits <= 8) {
    // 0 stands for a full palette, 256 colours at 8 bits. More than the depth can index is
    // refused.
    colours = dib.U32(32) != 0 ? dib.U32(32) : (1u << bits);
    if (colours > (1u << bits)) return std::nullopt;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t palette = headerSize;
  const std::size_t pixels = palette + colours * 4;
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, which take 32 bytes. The mask
  // row of the same width takes 4.
  const std::size_t stride = ((w * bits + 31) / 32) * 4;
  const std::size_t maskStride = ((w + 31) / 32) * 4;
  const std::size_t mask = pixels + stride * h;
  // The colour rows must be complete, while a missing or short mask is tolerated and simply not
  // applied.
  if (!dib.Has(pixels, stride * h)) return std::nullopt;
  const bool haveMask = dib.Has(mask, maskStride * h);

  IconImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.bitCount = bits;
  image.rgba.resize(w * h * 4);
  bool anyAlpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    // The first output row comes from the last stored one.
    const std::size_t row = pixels + (h - 1 - y) * stride;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* out = &image.rgba[(y * w + x) * 4];
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      if (bits <= 8) {
        const std::size_t bit = x * bits;
        const std::uint8_t byte = dib.U8(row + bit / 8);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0, giving the high and then the low half of the byte.
        const std::size_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // An index beyond a shortened palette stays opaque black.
        if (index < colours) {
          b = dib.U8(palette + index * 4);
          g = dib.U8(palette + index * 4 + 1);
          r = dib.U8(palette + index * 4 + 2);
        }
      } else if (bits == 16) {
        const std::uint16_t v = dib.U16(row + x * 2);  // 5-5-5
        // Stretches 0 to 31 over 0 to 255, so 31 gives 255 and 16 gives 131.
        r = static_cast<std::uint8_t>(((v >> 10) & 0x1F) * 255 / 31);
        g = static_cast<std::uint8_t>(((v >> 5) & 0x1F) * 255 / 31);
        b = static_cast<std::uint8_t>((v & 0x1F) * 255 / 31);
      } else {
        const std::size_t p = row + x * (bits / 8);
        b = dib.U8(p);
        g = dib.U8(p + 1);
        r = dib.U8(p + 2);
        if (bits == 32) {
          a = dib.U8(p + 3);
          // One pixel with alpha is enough to trust the alpha channel and leave the mask unused.
          anyAlpha = anyAlpha || a != 0;
        }
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = a;
    }
  }
  // A 32-bit image without any alpha is opaque but for its mask, as older icons are. What the mask hides is
  // transparent black, as Wine writes it.
  if (haveMask && (bits != 32 || !anyAlpha)) {
    for (std::size_t y = 0; y < h; ++y) {
      const std::size_t row = mask + (h - 1 - y) * maskStride;
      for (std::size_t x = 0; x < w; ++x) {
        std::uint8_t* pixel = &image.rgba[(y * w + x) * 4];
        if ((dib.U8(row + x / 8) >> (7 - x % 8)) & 1) {
          std::fill(pixel, pixel + 4, std::uint8_t{0});
        } else {
          // Needed for 32-bit images without alpha, whose pixels were read with alpha 0 and would
          // otherwise be invisible.
          pixel[3] = 255;
        }
      }
    }
  }
  return image;
}

// PNG stores its numbers high byte first, the reverse of what View reads.
std::uint32_t BigEndian32(const View& v, std::size_t at) {
  return (static_cast<std::uint32_t>(v.U8(at)) << 24) | (static_cast<std::uint32_t>(v.U8(at + 1)) << 16) |
         (static_cast<std::uint32_t>(v.U8(at + 2)) << 8) | v.U8(at + 3);
}

std::optional<IconImage> DecodeImage(const View& data) {
  // The 24 bytes cover the signature, the first chunk's length and type, and the width and height
  // at 16 and 20.
  if (data.Has(0, 24) && std::equal(kPngSignature.begin(), kPngSignature.end(), data.At(0))) {
    IconImage image;
    image.width = BigEndian32(data, 16);
    image.height = BigEndian32(data, 20);
    if (image.width == 0 || image.height == 0 || image.width > kMaxDimension || image.height > kMaxDimension) {
      return std::nullopt;
    }
    // Set whatever the PNG's own depth is, so that it wins over a DIB of fewer bits and equal size
    // in BestImagePerSize.
    image.bitCount = 32;
    image.png.assign(data.At(0), data.At(0) + data.Size());
    return image;
  }
  return DecodeDib(data);
}

std::vector<IconImage> IconsOfProgram(const View& file, std::int32_t index) {
  std::vector<IconImage> out;
  const auto pe = PeResources::Open(file);
  if (!pe) return out;
  const auto types = pe->Directory(0);
  const auto groups = pe->Find(types, RT_GROUP_ICON);
  const auto icons = pe->Find(types, RT_ICON);
  if (!groups || !icons || !groups->directory || !icons->directory) return out;
  const auto groupEntries = pe->Directory(groups->offset);
  std::optional<PeResources::Entry> group;
  // An index of 0 or more is a position among the groups, and a negative one is a resource id:
  // -101 looks for id 101.
  if (index >= 0) {
    if (static_cast<std::size_t>(index) < groupEntries.size()) group = groupEntries[static_cast<std::size_t>(index)];
  } else {
    // Widened before the sign is changed, because the lowest 32-bit value has no positive
    // counterpart.
    group = pe->Find(groupEntries, static_cast<std::uint32_t>(-static_cast<std::int64_t>(index)));
  }
  if (!group) return out;
  const auto directory = pe->Data(*group);
  // Type 1 marks icons; cursor groups have the same layout with another type.
  if (!directory || directory->U16(2) != 1) return out;
  const auto iconEntries = pe->Directory(icons->offset);
  const std::size_t count = directory->U16(4);
  // Group entries are 14 bytes after a 6-byte header, with the image's resource id at 12. The
  // stated count is not trusted beyond the bytes that exist.
  for (std::size_t i = 0; i < count && directory->Has(6 + i * 14, 14); ++i) {
    const auto icon = pe->Find(iconEntries, directory->U16(6 + i * 14 + 12));
    if (!icon) continue;
    const auto data = pe->Data(*icon);
    if (!data) continue;
    if (auto image = DecodeImage(*data)) out.push_back(std::move(*image));
  }
  return out;
}

std::vector<IconImage> IconsOfIcoFile(const View& file) {
  std::vector<IconImage> out;
  // An empty View stops here as well, since its type reads as 0.
  if (file.U16(0) != 0 || file.U16(2) != 1) return out;
  const std::size_t count = file.U16(4);
  for (std::size_t i = 0; i < count && file.Has(6 + i * 16, 16); ++i) {
    // Entries are 16 bytes here, as they carry the image's size and file offset instead of a
    // resource id.
    const std::size_t entry = 6 + i * 16;
    const std::size_t size = file.U32(entry + 8);
    const std::size_t at = file.U32(entry + 12);
    if (!file.Has(at, size)) continue;
    if (auto image = DecodeImage(View(file.At(at), size))) out.push_back(std::move(*image));
  }
  return out;
}

void PngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  const auto put32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so the place where the type
  // begins is kept. With no data, as for IEND, it covers just the four letters.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = ::crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  put32(static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<IconImage> ReadIcon(const std::filesystem::path& hostFile, std::int32_t index) {
  // Must outlive the View made from it. The images returned hold copies, so they stay usable after
  // the unmapping.
  const MappedFile mapped(hostFile);
  const View file = mapped.Bytes();
  if (file.U16(0) == 0x5A4D) return IconsOfProgram(file, index);
  // An .ico file holds a single icon in several sizes, so no other index exists.
  return index == 0 ? IconsOfIcoFile(file) : std::vector<IconImage>{};
}

// Sizes stay in the order first seen. A deeper image replaces the kept one in its place, and on
// equal depth the earlier stays: 32x32 at 8 bits yields to 32x32 at 32 bits.
std::vector<IconImage> BestImagePerSize(const std::vector<IconImage>& images) {
  std::vector<IconImage> out;
  for (const auto& image : images) {
    auto same = std::find_if(out.begin(), out.end(), [&](const IconImage& kept) {
      return kept.width == image.width && kept.height == image.height;
    });
    if (same == out.end()) {
      out.push_back(image);
    } else if (image.bitCount > same->bitCount) {
      *same = image;
    }
  }
  return out;
}

std::vector<std::uint8_t> EncodePng(const IconImage& image) {
  // Images that came as PNG have no rgba pixels, so this has to be settled before the rows are
  // read.
  if (!image.png.empty()) return image.png;
  std::vector<std::uint8_t> raw;
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  raw.reserve((stride + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Each row is led by a filter byte, so a 32x32 image makes 32 x 129 = 4128 bytes before
    // compression.
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), image.rgba.begin() + static_cast<std::ptrdiff_t>(y * stride),
               image.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
  }
  // First the worst-case size for the buffer; compress2 then overwrites it with the true length,
  // to which the buffer is cut.
  uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (::compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    // WriteIcon takes an empty result as a sign to skip this size.
    return {};
  }
  packed.resize(packedSize);

  std::vector<std::uint8_t> header;
  for (std::uint32_t v : {image.width, image.height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, no filter, no interlace
  std::vector<std::uint8_t> out(kPngSignature.begin(), kPngSignature.end());
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", {});
  return out;
}

// Depends on the path's text and the index alone. The checksum tells apart programs of one file
// name in different folders; letter case is not evened out, so another spelling gives another
// name.
std::string IconName(std::string_view windowsIconPath, std::int32_t index) {
  // CRC-16 (polynomial 0xA001, reflected, from 0) over the path's UTF-16 code units, 16 bits each.
  std::uint16_t crc = 0;
  for (char16_t unit : text::Utf8ToUtf16(windowsIconPath)) {
    std::uint16_t c = static_cast<std::uint16_t>(unit);
    // Goes through all 16 bits of a unit, lowest first, not byte by byte as text in UTF-8 would
    // be.
    for (int bit = 0; bit < 16; ++bit, c >>= 1) {
      const bool odd = ((c ^ crc) & 1) != 0;
      crc >>= 1;
      if (odd) crc ^= 0xA001;
    }
  }
  const std::size_t slash = windowsIconPath.find_last_of("\\/");
  std::string_view base = slash == std::string_view::npos ? windowsIconPath : windowsIconPath.substr(slash + 1);
  // Cuts only the last extension: "setup.v2.exe" leaves "setup.v2".
  if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  // Four digits, highest first with leading zeros kept, so a checksum of 0x0A1F for app.exe at
  // index 0 gives "0A1F_app.0".
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(crc >> shift) & 0xF];
  return name + "_" + std::string(base) + "." + std::to_string(index);
}

}  // namespace platform::support
