/*
 * Builds shortcut files in memory and puts them on disk in one step. DescribeShellLinkTarget walks
 * a Windows path component by component and fills a ShellLink from the file system; the caller may
 * then add texts to it. WriteShellLinkFile passes it to EncodeShellLink, which lays out the
 * header, the ID list, the link information and the strings in that fixed order. The parts are
 * assembled in separate byte buffers, because their sizes and offsets count from their own start
 * and are known only once the contents are.
 */
#include "platform/support/ShellLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/kernel/Paths.h"

namespace platform::support {
namespace {

// 76 bytes, the sum of the fields EncodeShellLink writes before the ID list; a field added or
// dropped there breaks the match.
constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::array<std::uint8_t, 16> kShellLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// {20D04FE0-3AEA-1069-A2D8-08002B30309D}, My Computer.
constexpr std::array<std::uint8_t, 16> kMyComputerClsid = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                                           0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// LinkFlags.
constexpr std::uint32_t HasLinkTargetIDList = 0x01;
constexpr std::uint32_t HasLinkInfo = 0x02;
constexpr std::uint32_t HasName = 0x04;
constexpr std::uint32_t HasRelativePath = 0x08;
constexpr std::uint32_t HasWorkingDir = 0x10;
constexpr std::uint32_t HasArguments = 0x20;
constexpr std::uint32_t HasIconLocation = 0x40;
constexpr std::uint32_t IsUnicode = 0x80;

// LinkInfoFlags.
constexpr std::uint32_t VolumeIDAndLocalBasePath = 0x01;

constexpr std::uint16_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint16_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint16_t FILE_ATTRIBUTE_ARCHIVE = 0x20;

// A growing buffer that writes numbers low byte first whatever the host's byte order:
// U32(0x12345678) appends 78 56 34 12. Sizes not known yet are written as 0 and patched later with
// PutU16At or PutU32At.
class Bytes {
 public:
  void U8(std::uint8_t v) { b_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  void Raw(const std::uint8_t* p, std::size_t n) { b_.insert(b_.end(), p, p + n); }
  template <std::size_t N>
  void Raw(const std::array<std::uint8_t, N>& a) {
    Raw(a.data(), N);
  }
  void Append(const Bytes& other) { b_.insert(b_.end(), other.b_.begin(), other.b_.end()); }
  // ANSI text and its terminating zero.
  void AnsiZ(std::string_view ansi) {
    for (char c : ansi) U8(static_cast<std::uint8_t>(c));
    U8(0);
  }
  void Utf16(std::u16string_view s) {
    for (char16_t c : s) U16(static_cast<std::uint16_t>(c));
  }
  void Utf16Z(std::u16string_view s) {
    Utf16(s);
    U16(0);
  }
  // Overwrites bytes already appended; it does not grow the buffer, so at + 1 must lie inside it.
  void PutU16At(std::size_t at, std::uint16_t v) {
    b_[at] = static_cast<std::uint8_t>(v);
    b_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void PutU32At(std::size_t at, std::uint32_t v) {
    PutU16At(at, static_cast<std::uint16_t>(v));
    PutU16At(at + 2, static_cast<std::uint16_t>(v >> 16));
  }
  std::size_t Size() const { return b_.size(); }
  // Handed out as a mutable reference so that EncodeShellLink can move the bytes out instead of
  // copying them.
  std::vector<std::uint8_t>& Data() { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// Converts to the ANSI code page and back; a character the code page lacks does not return as
// itself, and the texts differ.
bool AnsiHolds(std::string_view utf8) { return text::AnsiToUtf8(text::Utf8ToAnsi(utf8)) == utf8; }

// One file entry item: the ANSI short-form name, then the extension block carrying the long name in UTF-16.
void FileEntryItem(Bytes& out, const ShellLinkItem& item) {
  // A buffer of its own makes the padding and the offsets count from the start of this item, not
  // of the whole list.
  Bytes b;
  b.U16(0);  // size, filled in below
  b.U8(item.fDirectory ? 0x31 : 0x32);
  b.U8(0);
  b.U32(item.fDirectory ? 0 : item.size);
  b.U16(item.dosDate);
  b.U16(item.dosTime);
  b.U16(item.attributes);
  b.AnsiZ(text::Utf8ToAnsi(item.name));
  // The extension block starts at an even offset. 14 bytes precede the name: "a.exe" with its zero
  // ends at 20 and needs no padding, "ab.exe" ends at 21 and is padded to 22.
  if (b.Size() % 2 != 0) b.U8(0);
  const std::size_t extensionAt = b.Size();
  b.U16(0);             // extension size
  b.U16(3);             // version
  b.U32(0xBEEF0004);    // signature
  // An item knows only its modification time, so that stands in for creation and last access as
  // well.
  b.U16(item.dosDate);  // creation
  b.U16(item.dosTime);
  b.U16(item.dosDate);  // last access
  b.U16(item.dosTime);
  b.U16(0x14);  // the version's identifier
  b.U16(0);
  b.Utf16Z(text::Utf8ToUtf16(item.name));
  b.U16(static_cast<std::uint16_t>(extensionAt));
  // Both sizes are patched after the last field is appended, since each of them counts that field
  // too.
  b.PutU16At(extensionAt, static_cast<std::uint16_t>(b.Size() - extensionAt));
  b.PutU16At(0, static_cast<std::uint16_t>(b.Size()));
  out.Append(b);
}

Bytes IdList(const ShellLink& link, char drive) {
  Bytes items;
  // The item's length including this field: 2 for the size, 1 for the type, 1 for the sort index
  // and 16 for the class identifier make 20.
  items.U16(0x14);
  items.U8(0x1F);
  items.U8(0x50);  // sort index of My Computer
  items.Raw(kMyComputerClsid);

  // The volume "C:\", in a fixed field of 22 bytes.
  items.U16(0x19);
  // The length 0x19 just written is 2 for itself, 1 for this type byte and 22 for the field, 25 in
  // all.
  items.U8(0x2F);
  std::array<std::uint8_t, 22> volume{};
  volume[0] = static_cast<std::uint8_t>(drive);
  volume[1] = ':';
  volume[2] = '\\';
  items.Raw(volume);

  for (const auto& item : link.items) FileEntryItem(items, item);

  Bytes out;
  // The size counts the items and the closing two-byte zero, but not the size field itself.
  out.U16(static_cast<std::uint16_t>(items.Size() + 2));
  out.Append(items);
  out.U16(0);
  return out;
}

Bytes LinkInfo(const ShellLink& link) {
  const bool withUnicode = !AnsiHolds(link.strTarget);
  // Seven 32-bit fields make 28 bytes (0x1C); the two offsets of the Unicode texts make it 36
  // (0x24). The condition must stay the same as the one that writes those fields below.
  const std::uint32_t headerSize = withUnicode ? 0x24 : 0x1C;

  Bytes volume;
  volume.U32(0);  // size, filled in below
  volume.U32(link.driveType);
  volume.U32(link.volumeSerial);
  // Four 32-bit fields, this one included, precede the label, which puts it at byte 16.
  volume.U32(0x10);  // label offset
  volume.AnsiZ(text::Utf8ToAnsi(link.strVolumeLabel));
  volume.PutU32At(0, static_cast<std::uint32_t>(volume.Size()));

  // Offsets count from the start of the whole structure and hold only while the header, the volume
  // and the paths are appended in exactly this order.
  const std::uint32_t volumeAt = headerSize;
  const std::uint32_t basePathAt = volumeAt + static_cast<std::uint32_t>(volume.Size());
  Bytes paths;
  paths.AnsiZ(text::Utf8ToAnsi(link.strTarget));
  // The suffix is empty because the base path already holds the whole target. For "C:\a.exe" it
  // lies 9 bytes after the base path: 8 characters and the zero.
  const std::uint32_t suffixAt = basePathAt + static_cast<std::uint32_t>(paths.Size());
  paths.AnsiZ("");
  std::uint32_t basePathUnicodeAt = 0;
  std::uint32_t suffixUnicodeAt = 0;
  if (withUnicode) {
    if (paths.Size() % 2 != 0) paths.U8(0);
    basePathUnicodeAt = basePathAt + static_cast<std::uint32_t>(paths.Size());
    paths.Utf16Z(text::Utf8ToUtf16(link.strTarget));
    suffixUnicodeAt = basePathAt + static_cast<std::uint32_t>(paths.Size());
    paths.Utf16Z(u"");
  }

  Bytes out;
  out.U32(headerSize + static_cast<std::uint32_t>(volume.Size() + paths.Size()));
  out.U32(headerSize);
  out.U32(VolumeIDAndLocalBasePath);
  out.U32(volumeAt);
  out.U32(basePathAt);
  out.U32(0);  // no network location
  out.U32(suffixAt);
  if (withUnicode) {
    out.U32(basePathUnicodeAt);
    out.U32(suffixUnicodeAt);
  }
  out.Append(volume);
  out.Append(paths);
  return out;
}

void StringData(Bytes& out, const std::string& utf8) {
  // An empty text that is present is one zero character, as the shell writes it (a count of 0 reads as absent).
  const std::u16string s = utf8.empty() ? std::u16string(1, u'\0') : text::Utf8ToUtf16(utf8);
  // The count is in UTF-16 units, not bytes, and no terminator follows. Count and text are cut at
  // the same 65535 units, or a reader would take the rest of a longer text for the next field.
  out.U16(static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), 0xFFFF)));
  out.Utf16(std::u16string_view(s).substr(0, 0xFFFF));
}

// Counts steps of 100 nanoseconds since 1601: one second after the start of 1970 is 11644473601
// seconds, or 116444736010000000. Times before 1970 give 0.
std::uint64_t FileTimeOf(const struct timespec& t) {
  constexpr std::uint64_t kEpochDifference = 11644473600ULL;  // 1601-01-01 to 1970-01-01, in seconds
  if (t.tv_sec < 0) return 0;
  return (static_cast<std::uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ULL +
         static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

// Packs the time in UTC. 2024-03-05 10:20:30 gives the date 44<<9 | 3<<5 | 5 = 22629 and the time
// 10<<11 | 20<<5 | 15 = 21135; seconds are kept in steps of two. The year has seven bits counted
// from 1980, so years outside 1980 to 2107 give 0 for both.
void DosTimeOf(time_t when, std::uint16_t& date, std::uint16_t& time) {
  struct tm tm {};
  if (::gmtime_r(&when, &tm) == nullptr || tm.tm_year < 80 || tm.tm_year > 207) {
    date = time = 0;
    return;
  }
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Read-only means that nobody has write permission: a file with mode 0444 gets 0x21, one with 0644
// gets 0x20.
std::uint16_t AttributesOf(const struct stat& st) {
  std::uint16_t a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

}  // namespace

std::vector<std::uint8_t> EncodeShellLink(const ShellLink& link) {
  // The flags tell a reader which parts follow, so each bit set here must match a part appended
  // below.
  std::uint32_t flags = HasLinkTargetIDList | HasLinkInfo | IsUnicode;
  if (link.strDescription) flags |= HasName;
  if (link.strRelativePath) flags |= HasRelativePath;
  if (link.strWorkingDir) flags |= HasWorkingDir;
  if (link.strArguments) flags |= HasArguments;
  if (link.strIconLocation) flags |= HasIconLocation;
  const char drive = link.strTarget.size() >= 2 && link.strTarget[1] == ':'
                         ? static_cast<char>(std::toupper(static_cast<unsigned char>(link.strTarget[0])))
                         : 'C';

  Bytes out;
  out.U32(kHeaderSize);
  out.Raw(kShellLinkClsid);
  out.U32(flags);
  out.U32(link.targetAttributes);
  // ShellLink carries the write time only, so it fills all three time fields.
  out.U64(link.targetWriteTime);  // creation
  out.U64(link.targetWriteTime);  // access
  out.U64(link.targetWriteTime);  // write
  out.U32(link.targetSize);
  out.U32(static_cast<std::uint32_t>(link.iconIndex));
  out.U32(link.showCommand);
  out.U16(0);  // hot key
  out.U16(0);
  out.U32(0);
  out.U32(0);

  out.Append(IdList(link, drive));
  out.Append(LinkInfo(link));
  // The strings carry no tag of their own; a reader tells them apart by the flags and this order,
  // so the list must not be rearranged.
  for (const auto* s :
       {&link.strDescription, &link.strRelativePath, &link.strWorkingDir, &link.strArguments, &link.strIconLocation}) {
    if (*s) StringData(out, **s);
  }
  out.U32(0);  // no extra data blocks
  return std::move(out.Data());
}

std::optional<ShellLink> DescribeShellLinkTarget(const kernel::Machine& machine, std::string_view windowsTarget) {
  const kernel::Resolution where = machine.Resolve(windowsTarget, kernel::Existence::Any);
  // A bare root such as "C:\" has no component to describe and gives nothing, as a network path
  // does.
  if (!where.ok() || where.windows.IsUnc() || where.windows.components.empty()) return std::nullopt;

  ShellLink link;
  link.driveType = machine.DriveType(where.windows.drive);
  link.volumeSerial = machine.VolumeSerialNumber(where.windows.drive);
  // Each component by the name it has on disk where it exists, as given otherwise.
  std::filesystem::path host = *machine.DriveRoot(where.windows.drive);
  std::string full = std::string(1, where.windows.drive) + ":";
  const std::size_t count = where.windows.components.size();
  for (std::size_t i = 0; i < count; ++i) {
    ShellLinkItem item;
    item.name = i < where.names.size() ? where.names[i] : where.windows.components[i];
    host /= item.name;
    full += "\\" + item.name;
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0) {
      item.fDirectory = S_ISDIR(st.st_mode);
      // The field has 32 bits: a file of 5 GiB is recorded as 4294967295 instead of wrapping round
      // to 1 GiB.
      item.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
      item.attributes = AttributesOf(st);
      DosTimeOf(st.st_mtim.tv_sec, item.dosDate, item.dosTime);
      // The last component is the target itself and supplies the header's figures; when it does
      // not exist they stay 0.
      if (i + 1 == count) {
        link.targetAttributes = item.attributes;
        link.targetSize = item.size;
        link.targetWriteTime = FileTimeOf(st.st_mtim);
      }
    } else {
      // With neither part of "C:\new\app.exe" on disk, "new" is entered as a directory and
      // "app.exe" as a file without attributes.
      item.fDirectory = i + 1 < count;
      item.attributes = item.fDirectory ? FILE_ATTRIBUTE_DIRECTORY : 0;
    }
    link.items.push_back(std::move(item));
  }
  link.strTarget = full;
  return link;
}

bool WriteShellLinkFile(const kernel::Machine& machine, std::string_view windowsLinkPath, const ShellLink& link) {
  const kernel::Resolution where = machine.Resolve(windowsLinkPath, kernel::Existence::ParentExists);
  if (!where.ok()) return false;
  const std::filesystem::path target = where.host;
  const std::vector<std::uint8_t> bytes = EncodeShellLink(link);
  // A new file renamed over the old one: a reader never sees half a link.
  std::string temporary = target.parent_path() / ("." + target.filename().string() + ".XXXXXX");
  // mkstemp replaces the XXXXXX in the string itself, so the string names the real file for the
  // rename and the unlink below. The file lies in the target's directory because a rename cannot
  // cross file systems.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp creates the file for its owner alone; a link should be readable by others as well.
  bool ok = ::fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, and the loop goes on from there. A result of 0
    // counts as failure, so the loop cannot run forever.
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // close stands first so that the descriptor is released even after a failed write, and its own
  // error counts too.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  // On failure only the temporary file goes; a link that was there before stays as it was.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace platform::support
