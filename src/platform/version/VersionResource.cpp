// Reading the version resource out of a PE image, and the version block that GetFileVersionInfoA hands out.
//
// The block is the raw VS_VERSIONINFO tree (so that "\" points into it as on Windows), padded to four bytes,
// followed by the UTF-8 forms of its string values, which VerQueryValueA returns:
//   DWORD count; count x { DWORD nodeOffset; DWORD textOffset; DWORD textSize }; the texts, each with its NUL.
// Offsets count from the start of the block.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Text.h"
#include "platform/version/Compression.h"
#include "platform/version/Version.h"
#include "platform/version/VersionTree.h"

namespace platform::version {
namespace {

// Finds the version resource of a PE file and turns it into one self-contained block that can be
// queried by path. ReadVersionResource opens the file, expands a compressed one into memory first,
// and lets ResourceOfImage walk headers, sections and resource directories down to the raw tree.
// BuildVersionBlock appends the converted texts to that tree, and VerQueryValueA later finds them
// by node offset, so these two must agree on the layout. FactsOfResource works on the raw tree
// instead. A failed read comes back as an empty optional with its code in error.
constexpr WORD kRtVersion = 16;
constexpr WORD kVsVersionInfoId = 1;

// Owns one descriptor and closes it on destruction. A failed open, a failed fstat or a directory
// leaves size_ at 0 and the reason in openErrno_, so a later Read of one byte or more fails
// without touching the descriptor.
class ImageFile {
 public:
  explicit ImageFile(const std::filesystem::path& path) : ImageFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  // Takes the descriptor over.
  explicit ImageFile(int fd) : fd_(fd) {
    if (fd_ < 0) {
      openErrno_ = errno;
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      openErrno_ = errno;
    } else if (S_ISDIR(st.st_mode)) {
      openErrno_ = EISDIR;
    } else {
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
  }
  ~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  int OpenErrno() const { return openErrno_; }
  std::uint64_t Size() const { return size_; }

  // Reads exactly length bytes at offset, or fails; nothing outside the file is ever asked for. The headers and
  // resource directories are read a few bytes at a time, so small reads are served from one window of the file.
  bool Read(std::uint64_t offset, void* buffer, std::size_t length) const {
    // Comparing against size_ - offset avoids the sum offset + length, which could wrap for a huge
    // offset taken from a damaged header.
    if (offset > size_ || length > size_ - offset) return false;
    if (length == 0) return true;  // an empty buffer may be null, and memcpy must not see it
    if (length <= kWindow) {
      if (offset < windowStart_ || offset + length > windowStart_ + windowLength_) {
        // The window starts at a multiple of 4096 and spans up to 8192 bytes. A read of 16 bytes
        // at 4090 loads from 0 and ends at 4106, inside the window although it crosses the 4096
        // boundary.
        const std::uint64_t start = offset - offset % kWindow;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(2 * kWindow, size_ - start));
        // A load that fails halfway has already overwritten the buffer. With the length at 0 the
        // next small read loads again instead of trusting those bytes.
        windowLength_ = 0;
        if (!ReadFully(start, window_.get(), want)) return false;
        windowStart_ = start;
        windowLength_ = want;
      }
      std::memcpy(buffer, window_.get() + (offset - windowStart_), length);
      return true;
    }
    return ReadFully(offset, buffer, length);
  }
  bool Read16(std::uint64_t offset, WORD& value) const {
    BYTE b[2];
    if (!Read(offset, b, 2)) return false;
    value = static_cast<WORD>(b[0] | (b[1] << 8));
    return true;
  }
  bool Read32(std::uint64_t offset, DWORD& value) const {
    BYTE b[4];
    if (!Read(offset, b, 4)) return false;
    value = static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
            (static_cast<DWORD>(b[3]) << 24);
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 4096;

  // pread takes its own offset, so it does not matter where the descriptor stands, for instance at
  // the end after an expansion was written to it. End of file before length bytes counts as
  // failure, which covers a file that shrank after it was measured.
  bool ReadFully(std::uint64_t offset, void* buffer, std::size_t length) const {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  int openErrno_ = 0;
  std::uint64_t size_ = 0;
  // Two window sizes from a window boundary, so that a small read never straddles its end.
  std::unique_ptr<char[]> window_ = std::make_unique<char[]>(2 * kWindow);
  // The window changes inside const reads, so one ImageFile must not be read from two threads at
  // once.
  mutable std::uint64_t windowStart_ = 0;
  mutable std::size_t windowLength_ = 0;
};

struct Section {
  DWORD virtualAddress = 0;
  DWORD virtualSize = 0;
  DWORD rawSize = 0;
  DWORD rawPointer = 0;
};

// File offset of length bytes at a relative virtual address, when a section holds all of them in the file.
std::optional<std::uint64_t> OffsetOf(const std::vector<Section>& sections, const ImageFile& file, DWORD rva,
                                      std::uint64_t length) {
  for (const Section& s : sections) {
    if (rva < s.virtualAddress) continue;
    // Held in 64 bits so that adding length cannot wrap. With a section at address 0x2000, raw
    // size 0x600 and raw pointer 0x400, address 0x2010 gives delta 0x10 and file offset 0x410.
    std::uint64_t delta = rva - s.virtualAddress;
    // The limit is the raw size, since bytes of a section beyond it have no place in the file. A
    // range that does not fit here may still fit a later section.
    if (delta + length > s.rawSize) continue;
    std::uint64_t offset = static_cast<std::uint64_t>(s.rawPointer) + delta;
    if (offset + length > file.Size()) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

// The top bit of each field is a flag. In name it marks a string name instead of a numeric id; in
// target it marks a subdirectory instead of a data entry. A target of 0x80000018 is thus a
// directory 0x18 bytes from the start of the resources.
struct DirectoryEntry {
  DWORD name = 0;
  DWORD target = 0;
  bool IsNamed() const { return (name & 0x80000000u) != 0; }
  WORD Id() const { return static_cast<WORD>(name & 0xFFFF); }
  bool IsDirectory() const { return (target & 0x80000000u) != 0; }
  DWORD Offset() const { return target & 0x7FFFFFFFu; }
};

// The entries of the resource directory at resourceRva + offset, or nothing when it lies outside the file.
std::optional<std::vector<DirectoryEntry>> ReadDirectory(const std::vector<Section>& sections, const ImageFile& file,
                                                         DWORD resourceRva, DWORD offset) {
  std::uint64_t rva = static_cast<std::uint64_t>(resourceRva) + offset;
  if (rva > 0xFFFFFFFFu) return std::nullopt;
  auto header = OffsetOf(sections, file, static_cast<DWORD>(rva), 16);
  if (!header) return std::nullopt;
  WORD named = 0, ids = 0;
  if (!file.Read16(*header + 12, named) || !file.Read16(*header + 14, ids)) return std::nullopt;
  std::uint64_t count = static_cast<std::uint64_t>(named) + ids;
  // The whole table must lie in the file before memory is taken for it. One named and two numeric
  // entries need 16 + 3 * 8 = 40 bytes.
  auto table = OffsetOf(sections, file, static_cast<DWORD>(rva), 16 + count * 8);
  if (!table) return std::nullopt;
  std::vector<DirectoryEntry> entries(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!file.Read32(*table + 16 + i * 8, entries[i].name) || !file.Read32(*table + 20 + i * 8, entries[i].target))
      return std::nullopt;
  }
  return entries;
}

std::optional<std::vector<BYTE>> Fail(DWORD& error, DWORD code) {
  error = code;
  return std::nullopt;
}

// The error code tells how far the walk came: ERROR_BAD_FORMAT without the DOS or PE signature,
// ERROR_BAD_EXE_FORMAT for broken headers, ERROR_RESOURCE_TYPE_NOT_FOUND when there is no readable
// resource table or no version type in it, and ERROR_RESOURCE_DATA_NOT_FOUND for anything wrong
// below that type.
std::optional<std::vector<BYTE>> ResourceOfImage(const ImageFile& file, DWORD& error) {
  // DOS header, then the PE signature where e_lfanew points.
  BYTE mz[2];
  DWORD peOffset = 0;
  if (!file.Read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' || !file.Read32(0x3C, peOffset))
    return Fail(error, ERROR_BAD_FORMAT);
  BYTE pe[4];
  if (!file.Read(peOffset, pe, 4) || std::memcmp(pe, "PE\0\0", 4) != 0) return Fail(error, ERROR_BAD_FORMAT);

  // COFF header and the optional header's data directories (PE32 or PE32+).
  const std::uint64_t coff = static_cast<std::uint64_t>(peOffset) + 4;
  WORD sectionCount = 0, optionalSize = 0, magic = 0;
  if (!file.Read16(coff + 2, sectionCount) || !file.Read16(coff + 16, optionalSize))
    return Fail(error, ERROR_BAD_EXE_FORMAT);
  const std::uint64_t optional = coff + 20;
  if (!file.Read16(optional, magic)) return Fail(error, ERROR_BAD_EXE_FORMAT);
  // Both are offsets from the start of the optional header. PE32+ has them 16 bytes later because
  // its four stack and heap sizes take eight bytes each instead of four.
  std::uint64_t countField, directories;
  if (magic == 0x10B) {
    countField = 92;
    directories = 96;
  } else if (magic == 0x20B) {
    countField = 108;
    directories = 112;
  } else {
    return Fail(error, ERROR_BAD_EXE_FORMAT);
  }
  DWORD directoryCount = 0;
  if (optionalSize < directories || !file.Read32(optional + countField, directoryCount))
    return Fail(error, ERROR_BAD_EXE_FORMAT);
  // The resource table is data directory 2.
  if (directoryCount < 3 || optionalSize < directories + 3 * 8) return Fail(error, ERROR_RESOURCE_TYPE_NOT_FOUND);
  // Directory entries are eight bytes, address then size, so entry 2 starts 16 bytes in: at 112 of
  // the optional header for PE32, at 128 for PE32+.
  DWORD resourceRva = 0, resourceSize = 0;
  if (!file.Read32(optional + directories + 16, resourceRva) || !file.Read32(optional + directories + 20, resourceSize))
    return Fail(error, ERROR_BAD_EXE_FORMAT);
  if (resourceRva == 0 || resourceSize == 0) return Fail(error, ERROR_RESOURCE_TYPE_NOT_FOUND);

  // The section table follows the optional header at its declared size, not at the size its magic
  // would suggest.
  const std::uint64_t sectionTable = optional + optionalSize;
  if (sectionTable + static_cast<std::uint64_t>(sectionCount) * 40 > file.Size())
    return Fail(error, ERROR_BAD_EXE_FORMAT);
  std::vector<Section> sections(sectionCount);
  for (WORD i = 0; i < sectionCount; ++i) {
    const std::uint64_t at = sectionTable + static_cast<std::uint64_t>(i) * 40;
    if (!file.Read32(at + 8, sections[i].virtualSize) || !file.Read32(at + 12, sections[i].virtualAddress) ||
        !file.Read32(at + 16, sections[i].rawSize) || !file.Read32(at + 20, sections[i].rawPointer))
      return Fail(error, ERROR_BAD_EXE_FORMAT);
  }

  // Three levels: type, name, language. The depth is fixed, so directory offsets that point back at an upper
  // level cannot make us go round; an entry of the wrong kind at a level is damage.
  auto types = ReadDirectory(sections, file, resourceRva, 0);
  if (!types) return Fail(error, ERROR_RESOURCE_TYPE_NOT_FOUND);
  // Points into types, which therefore has to outlive it.
  const DirectoryEntry* versionType = nullptr;
  for (const DirectoryEntry& e : *types) {
    if (!e.IsNamed() && e.Id() == kRtVersion) {
      versionType = &e;
      break;
    }
  }
  if (versionType == nullptr) return Fail(error, ERROR_RESOURCE_TYPE_NOT_FOUND);
  if (!versionType->IsDirectory()) return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);

  auto names = ReadDirectory(sections, file, resourceRva, versionType->Offset());
  if (!names || names->empty()) return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);
  // Id 1 is preferred, but an image that names its version resource otherwise still yields its
  // first entry.
  const DirectoryEntry* name = &names->front();
  for (const DirectoryEntry& e : *names) {
    if (!e.IsNamed() && e.Id() == kVsVersionInfoId) {
      name = &e;
      break;
    }
  }
  if (!name->IsDirectory()) return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);
  // The first language listed is taken, whichever it is. It has to be a data entry, as a further
  // directory would be a fourth level.
  auto languages = ReadDirectory(sections, file, resourceRva, name->Offset());
  if (!languages || languages->empty() || languages->front().IsDirectory())
    return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);

  // The data entry: the RVA and size of the resource itself.
  const std::uint64_t entryRva = static_cast<std::uint64_t>(resourceRva) + languages->front().Offset();
  if (entryRva > 0xFFFFFFFFu) return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);
  auto entry = OffsetOf(sections, file, static_cast<DWORD>(entryRva), 16);
  DWORD dataRva = 0, dataSize = 0;
  if (!entry || !file.Read32(*entry, dataRva) || !file.Read32(*entry + 4, dataSize))
    return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);
  // The tree's own first word decides how much is copied, and the size in the data entry is just
  // its upper limit. With a root length of 0x3A4 in an entry of 0x400 bytes, 0x3A4 bytes are
  // returned, and VerQueryValueA relies on that to locate the table behind the tree.
  WORD rootLength = 0;
  auto data = OffsetOf(sections, file, dataRva, 6);
  // A root shorter than a node header is no tree at all.
  if (!data || !file.Read16(*data, rootLength) || rootLength < 6 || rootLength > dataSize)
    return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);
  // The earlier lookup proved six bytes present; this one proves the whole tree is, before the
  // buffer is allocated.
  if (!OffsetOf(sections, file, dataRva, rootLength)) return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);
  std::vector<BYTE> resource(rootLength);
  if (!file.Read(*data, resource.data(), resource.size())) return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);

  if (!IsVersionTree(resource.data(), resource.size())) return Fail(error, ERROR_RESOURCE_DATA_NOT_FOUND);
  error = ERROR_SUCCESS;
  return resource;
}

}  // namespace

std::optional<std::vector<BYTE>> ReadVersionResource(const std::filesystem::path& hostFile, DWORD& error) {
  ImageFile file(hostFile);
  unsigned char head[kCompressedSignatureSize];
  // A file that failed to open or is shorter than the signature counts as not compressed, so the
  // code further down reports the open error or the bad format.
  const bool compressed = file.OpenErrno() == 0 && file.Size() >= sizeof head && file.Read(0, head, sizeof head) &&
                          StartsCompressed(head, sizeof head);
  if (compressed) {
    // A compressed image on the media has the version of what it expands to.
    int fd = ::memfd_create("expanded-image", MFD_CLOEXEC);
    if (fd < 0) return Fail(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    ExpandResult r = ExpandToDescriptor(hostFile, fd);
    ImageFile image(fd);  // owns the descriptor; measured after the expansion
    // From here on image closes the descriptor on each way out, so the failure path needs no close
    // of its own.
    if (!r.ok()) {
      return Fail(error, r.status == ExpandStatus::SourceUnreadable ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
                         : r.status == ExpandStatus::SourceDamaged  ? ERROR_BAD_FORMAT
                                                                    : static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    return ResourceOfImage(image, error);
  }
  if (int e = file.OpenErrno(); e != 0) {
    // Whatever is neither a missing file nor a bad path component becomes access denied, including
    // EISDIR for a directory.
    return Fail(error, e == ENOENT    ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND)
                       : e == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                      : static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  return ResourceOfImage(file, error);
}

std::optional<VersionFacts> FactsOfResource(const std::vector<BYTE>& resource) {
  if (!IsVersionTree(resource.data(), resource.size())) return std::nullopt;
  VersionNode root;
  // The result can be ignored because IsVersionTree has just accepted the same bytes.
  ParseNode(resource.data(), resource.size(), 0, root);
  VersionFacts facts;
  std::memcpy(&facts.fixed, resource.data() + root.valueOffset, sizeof facts.fixed);
  std::optional<VersionNode> translation =
      FindNode(resource.data(), resource.size(), std::vector<std::string>{"VarFileInfo", "Translation"});
  if (translation && translation->type == 0) {
    // Each translation is a language word and a code page word, both little-endian. Bytes 09 04 E4
    // 04 give language 0x0409 and code page 0x04E4, which is 1252. A remainder of less than four
    // bytes is ignored.
    for (std::size_t at = 0; at + 4 <= translation->valueBytes; at += 4) {
      const BYTE* p = resource.data() + translation->valueOffset + at;
      facts.translations.emplace_back(static_cast<WORD>(p[0] | (p[1] << 8)), static_cast<WORD>(p[2] | (p[3] << 8)));
    }
  }
  return facts;
}

// Works in two passes: the texts are converted first, since their UTF-8 lengths fix the total
// size, and then the block is allocated once and filled.
std::vector<BYTE> BuildVersionBlock(const std::vector<BYTE>& resource) {
  struct Text {
    std::size_t node;
    std::string utf8;
  };
  std::vector<Text> texts;
  ForEachNode(resource.data(), resource.size(), [&](const VersionNode& node) {
    // Type 1 marks a text value. A text node with an empty value still gets a record, of size 1
    // for its NUL, so that a query finds it as an empty string.
    if (node.type != 1) return;
    std::u16string value;
    for (std::size_t at = 0; at + 2 <= node.valueBytes; at += 2) {
      const BYTE* p = resource.data() + node.valueOffset + at;
      char16_t c = static_cast<char16_t>(p[0] | (p[1] << 8));
      // The value ends at its first NUL, so padding or further text behind it is dropped.
      if (c == 0) break;
      value.push_back(c);
    }
    texts.push_back({node.offset, text::Utf16ToUtf8(value)});
  });

  // Must stay the same rounding as in VerQueryValueA. A resource of 100 bytes with the texts "1.0"
  // and "abc" has its table at 100, its texts at 100 + 4 + 2 * 12 = 128 and a total of 136 bytes.
  const std::size_t tableAt = (resource.size() + 3) & ~static_cast<std::size_t>(3);
  std::size_t textAt = tableAt + 4 + texts.size() * 12;
  std::size_t total = textAt;
  for (const Text& t : texts) total += t.utf8.size() + 1;

  // The zero fill supplies the padding after the tree and the NUL behind each text, neither of
  // which is written later.
  std::vector<BYTE> block(total, 0);
  if (!resource.empty()) std::memcpy(block.data(), resource.data(), resource.size());
  auto put32 = [&](std::size_t at, std::size_t value) {
    for (int i = 0; i < 4; ++i) block[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
  };
  put32(tableAt, texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    put32(tableAt + 4 + i * 12, texts[i].node);
    put32(tableAt + 8 + i * 12, textAt);
    put32(tableAt + 12 + i * 12, texts[i].utf8.size() + 1);
    std::memcpy(block.data() + textAt, texts[i].utf8.data(), texts[i].utf8.size());
    textAt += texts[i].utf8.size() + 1;
  }
  return block;
}

// The pointer handed back leads into the caller's block and lasts as long as that does. Lengths
// are in bytes, and for a text they include the NUL. On failure neither output is written.
BOOL VerQueryValueA(const void* pBlock, const char* lpSubBlock, void** lplpBuffer, UINT* puLen) {
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) return 0;
  const auto* block = static_cast<const BYTE*>(pBlock);
  const std::size_t rootLength = static_cast<std::size_t>(block[0] | (block[1] << 8));
  if (!IsVersionTree(block, rootLength)) return 0;

  std::vector<std::string> path;
  // Both slashes separate, and empty parts are dropped, so a lone backslash yields an empty path
  // and doubled or leading separators do no harm.
  std::string_view rest(lpSubBlock);
  while (!rest.empty()) {
    std::size_t cut = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, cut);
    if (!part.empty()) path.emplace_back(part);
    // Without this exit the loop would not end: npos + 1 wraps to 0 and rest would no longer
    // shrink.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::optional<VersionNode> node = FindNode(block, rootLength, path);
  if (!node) return 0;
  if (node->type == 1) {
    // The table lies behind the tree's own length, so text queries need a block laid out by
    // BuildVersionBlock; the bare resource has no table there.
    const std::size_t tableAt = (rootLength + 3) & ~static_cast<std::size_t>(3);
    auto get32 = [&](std::size_t at) {
      // The top byte is widened before its shift. Shifted as an int, a value of 0x80 or more would
      // reach the sign bit and spread into the upper half of a 64-bit size_t.
      return static_cast<std::size_t>(block[at] | (block[at + 1] << 8) | (block[at + 2] << 16)) |
             (static_cast<std::size_t>(block[at + 3]) << 24);
    };
    const std::size_t count = get32(tableAt);
    for (std::size_t i = 0; i < count; ++i) {
      // Records are matched by node offset, which is unique in the tree, while the same key may
      // occur under several languages.
      if (get32(tableAt + 4 + i * 12) != node->offset) continue;
      *lplpBuffer = const_cast<BYTE*>(block + get32(tableAt + 8 + i * 12));
      if (puLen != nullptr) *puLen = static_cast<UINT>(get32(tableAt + 12 + i * 12));
      return 1;
    }
    return 0;
  }
  *lplpBuffer = const_cast<BYTE*>(block + node->valueOffset);
  // Other values are handed out raw from the tree, with the length the node itself gives.
  if (puLen != nullptr) *puLen = static_cast<UINT>(node->valueBytes);
  return 1;
}

}  // namespace platform::version
