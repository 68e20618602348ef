/*
 * Runs file numbers, file operations and directory listings in Windows path terms over POSIX
 * calls. The machine resolves a path text to a host path, usually with a status, the checks run on
 * that, and failures end as RuntimeError numbers through Raise or as return values of the Try
 * methods. TryOpen fills a slot of files_ that reading, writing and seeking reach through Slot
 * until Close or CloseAll empties it. Each slot keeps its own offset, so the position of the
 * descriptor is not used. Dir with a pattern must come before Dir without one, because both work
 * on the single current listing.
 */
#include "platform/runtime/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"

namespace platform::runtime {
namespace fs = std::filesystem;
using kernel::Existence;
using kernel::Resolution;

namespace {

// Seek raises this for a position below 1.
constexpr int errBadRecordNumber = 63;
// All three write bits count together: mode 0444 is read-only, while 0464 is not, because its
// group may write.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// Where Wine (and Samba) keep the DOS attributes that mode bits cannot hold.
constexpr const char* kDosAttribXattr = "user.DOSATTRIB";

// Marked noreturn so that callers can use it as a last statement or as a guard: after "if (!st)
// Raise(...)" the code may rely on st holding a value.
[[noreturn]] void Raise(int number) { throw RuntimeError(number); }

// Maps a host errno to a run-time error number. Whatever is not listed, such as EACCES or
// ENOTEMPTY, becomes the path/file access error, so a failed call does not come back as 0.
int ErrnoNumber(int e) {
  switch (e) {
    case ENOENT:
      return errFileNotFound;
    case ENOTDIR:
      return errPathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // beyond the file-size limit: no more room for this file
      return errDiskFull;
    case EEXIST:
      return errFileAlreadyExists;
    case EXDEV:
      return errRenameAcrossDisks;
    case EMFILE:
    case ENFILE:
      return errTooManyFiles;
    case EIO:
      return errDeviceIO;
    default:
      return errPathFileAccess;
  }
}

bool IsReadOnlyMode(mode_t m) { return (m & kWriteBits) == 0; }

// Follows links first, so a link reports the file it points to. Nothing is returned when neither
// look succeeds, for example when the entry has been deleted.
std::optional<struct stat> Stat(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return st;
  if (::lstat(p.c_str(), &st) == 0) return st;  // a dangling link is still an entry
  return std::nullopt;
}

// The status of a resolved path: the one its lookup saw, else a fresh look.
std::optional<struct stat> Stat(const Resolution& r) {
  return r.status && r.statusTimesCurrent ? r.status : Stat(r.host);
}
// Only its kind and mode are wanted: the lookup's status serves, whatever the age of its times.
std::optional<struct stat> KindOf(const Resolution& r) { return r.status ? r.status : Stat(r.host); }

// Gives only the hidden and system bits, since read-only comes from the mode bits and archive from
// the kind of entry. An attribute that is absent, empty, unreadable or longer than 63 bytes counts
// as none.
int StoredDosAttributes(const fs::path& p) {
  char buf[64];
  ssize_t n = ::getxattr(p.c_str(), kDosAttribXattr, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  buf[n] = '\0';
  // Base 0 lets strtol take the "0x" prefix that SetAttr writes; text without a number gives 0.
  return static_cast<int>(std::strtol(buf, nullptr, 0)) & (kAttrHidden | kAttrSystem);
}

// Combines three sources: the kind of entry, its mode bits and the stored attribute. The name is
// passed separately because a host name with a leading dot counts as hidden, with "." and ".."
// excepted.
int AttributesOf(const fs::path& p, const std::string& name, const struct stat& st) {
  int a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= kAttrDirectory;
  } else {
    a |= kAttrArchive;
  }
  if (IsReadOnlyMode(st.st_mode)) a |= kAttrReadOnly;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= kAttrHidden;
  a |= StoredDosAttributes(p);
  return a;
}

// A host entry name that a Windows path can name.
bool IsWindowsName(const std::string& n) {
  // A host name may hold a backslash or a colon, which a Windows path would read as a separator or
  // a drive mark. Kill and Dir pass over such entries, since no path text could name them
  // afterwards.
  for (char c : n)
    if (kernel::IsForbiddenPathChar(c) || c == '\\' || c == ':') return false;
  return true;
}

// For operations on exactly one entry. Wildcards are refused before the lookup, and the result
// handed back is known to be ok, so callers need not test it again.
Resolution ResolveOrRaise(const kernel::Machine& m, std::string_view path, Existence existence) {
  if (kernel::HasWildcards(path)) Raise(errBadFileNameOrNumber);
  Resolution r = m.Resolve(path, existence);
  if (!r.ok()) Raise(kernel::RuntimeErrorNumberFor(r.error));
  return r;
}

// Splits a pattern into its directory (as a Windows path text) and its last part.
std::pair<std::string, std::string> SplitPattern(std::string_view pattern) {
  // The separator stays with the directory, so "C:\DATA\*.TXT" gives "C:\DATA\" and "*.TXT", and a
  // root such as "C:\" remains a root. "C:*.TXT" gives "C:" and "*.TXT", and a bare "*.TXT" gives
  // an empty directory, which callers replace with the current one.
  std::size_t sep = pattern.find_last_of("\\/");
  if (sep != std::string_view::npos)
    return {std::string(pattern.substr(0, sep + 1)), std::string(pattern.substr(sep + 1))};
  if (pattern.size() >= 2 && pattern[1] == ':')
    return {std::string(pattern.substr(0, 2)), std::string(pattern.substr(2))};
  return {std::string(), std::string(pattern)};
}

// Writes the whole block at a given offset or raises. pwrite may take fewer bytes than asked: if 4
// of 10 are taken, the next round writes the other 6 at at + 4.
void WriteAll(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise(ErrnoNumber(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
}

}  // namespace

// One open file number. It owns the descriptor, and destroying it closes the file unless fd was
// set to -1 because the descriptor was handed elsewhere.
struct Files::OpenFileState {
  int fd = -1;
  OpenMode mode = OpenMode::Input;
  bool canRead = false;
  bool canWrite = false;
  std::string host;
  // Device and inode identify the file itself, so IsOpenHere recognises it under another path or
  // hard link.
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t pos = 0;  // 0-based offset of the next read or write
  // Set by Get when it received fewer bytes than it asked for and cleared by Seek; it is the
  // end-of-file answer for Binary files.
  bool lastGetShort = false;
  bool written = false;
  char drive = 0;
  struct stat opened {};  // the descriptor's status when opened
  ~OpenFileState() {
    if (fd >= 0) ::close(fd);
  }

  // Asks the descriptor each time, so growth from writes made after the opening is included.
  std::int64_t Size() const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) Raise(errDeviceIO);
    return st.st_size;
  }
  // Reads up to count bytes at pos, advancing it.
  std::string Read(std::size_t count) {
    // The result is shorter than count only when the end of the file is reached, because partial
    // reads are continued. pos moves after the loop, so an error leaves it where it was.
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(pos + static_cast<std::int64_t>(got)));
      if (n < 0) {
        if (errno == EINTR) continue;
        Raise(errDeviceIO);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    pos += static_cast<std::int64_t>(got);
    return out;
  }
};

// One slot more than the highest number, so a file number is its own index; slot 0 stays empty.
Files::Files(kernel::Machine& machine) : machine_(machine) { files_.resize(kMaxFileNumber + 1); }
Files::~Files() = default;

// Finds the lowest free number but does not reserve it: two calls without an Open between them
// return the same number.
int Files::FreeFile() const {
  for (int n = 1; n <= kFreeFileLimit; ++n)
    if (!files_[static_cast<std::size_t>(n)]) return n;
  Raise(errTooManyFiles);
}

// The common gate for operations on an open number. A number out of range and one that is not open
// raise the same error, so the reference returned is to a live state.
Files::OpenFileState& Files::Slot(int n) {
  if (n < 1 || n > kMaxFileNumber || !files_[static_cast<std::size_t>(n)]) Raise(errBadFileNameOrNumber);
  return *files_[static_cast<std::size_t>(n)];
}

// Writers exclude everyone and readers exclude only writers. With forWriting set, any open number
// on the file is a conflict; without it, only a number that can write is, so a file may be open
// for Input several times.
bool Files::IsOpenHere(const std::string& host, bool forWriting) const {
  // With no number open there can be no conflict, which spares the stat call.
  if (std::none_of(files_.begin(), files_.end(), [](const auto& f) { return f != nullptr; })) return false;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return false;
  for (const auto& f : files_) {
    if (f && f->dev == st.st_dev && f->ino == st.st_ino && (forWriting || f->canWrite)) return true;
  }
  return false;
}

void Files::CheckNotOpen(const std::string& host, bool forWriting, int errorNumber) const {
  if (IsOpenHere(host, forWriting)) Raise(errorNumber);
}

void Files::Open(std::string_view path, OpenMode mode, int fileNumber, OpenAccess access) {
  if (const int e = TryOpen(path, mode, fileNumber, access); e != 0) Raise(e);
}

// Does the work of Open but returns the error number, 0 for success. The slot is filled as the
// last step, so a failed attempt leaves the number free.
int Files::TryOpen(std::string_view path, OpenMode mode, int fileNumber, OpenAccess access) {
  if (fileNumber < 1 || fileNumber > kMaxFileNumber) return errBadFileNameOrNumber;
  if (files_[static_cast<std::size_t>(fileNumber)]) return errFileAlreadyOpen;
  bool read = false;
  bool write = false;
  // The access clause matters only for Binary; the other modes fix their own direction. Binary
  // with Default access asks for both reading and writing.
  switch (mode) {
    case OpenMode::Input:
      read = true;
      break;
    case OpenMode::Output:
    case OpenMode::Append:
      write = true;
      break;
    case OpenMode::Binary:
      read = access != OpenAccess::Write;
      write = access != OpenAccess::Read;
      break;
  }
  // Files opened only to read must be there already. Otherwise it is enough that the parent
  // directory exists, and the open may create the file.
  const bool mustExist = mode == OpenMode::Input || (mode == OpenMode::Binary && access == OpenAccess::Read);
  if (kernel::HasWildcards(path)) return errBadFileNameOrNumber;
  const Resolution r = machine_.Resolve(path, mustExist ? Existence::Existing : Existence::ParentExists);
  if (!r.ok()) return kernel::RuntimeErrorNumberFor(r.error);
  auto st = r.exists ? KindOf(r) : std::nullopt;
  if (st && S_ISDIR(st->st_mode)) return errPathFileAccess;
  if (st && write && IsReadOnlyMode(st->st_mode)) {
    // Binary without an access clause falls back to reading a read-only file.
    if (mode == OpenMode::Binary && access == OpenAccess::Default) {
      write = false;
    } else {
      return errPathFileAccess;
    }
  }
  // This must come before the open call: with O_TRUNC, opening alone would empty a file that
  // another number is using. It uses write as adjusted above, so a Binary open that fell back to
  // reading can share the file with other readers.
  if (IsOpenHere(r.host.string(), write)) return errFileAlreadyOpen;

  int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if (write) flags |= O_CREAT;
  if (mode == OpenMode::Output) flags |= O_TRUNC;
  // A file only read, or just made empty, may still be open in the machine from its last use.
  int fd = write ? -1 : machine_.TakeDescriptor(r.host.native(), false);
  if (fd < 0) fd = ::open(r.host.c_str(), flags, 0666);
  // Where the file need not exist beforehand, a host "not found" is reported as a missing path
  // rather than a missing file.
  if (fd < 0) return ErrnoNumber(errno) == errFileNotFound && !mustExist ? errPathNotFound : ErrnoNumber(errno);
  auto f = std::make_unique<OpenFileState>();
  f->fd = fd;
  f->mode = mode;
  f->canRead = read;
  f->canWrite = write;
  f->host = r.host.string();
  struct stat fst {};
  ::fstat(fd, &fst);
  // Kept for Close, which decides from the kind and size seen here whether the descriptor can be
  // handed to the machine.
  f->opened = fst;
  f->drive = r.windows.drive;
  f->dev = fst.st_dev;
  f->ino = fst.st_ino;
  // Append starts at the size found at opening, while the other modes start at offset 0. Print
  // writes at pos, so without this line it would overwrite the beginning of the file.
  if (mode == OpenMode::Append) f->pos = fst.st_size;
  files_[static_cast<std::size_t>(fileNumber)] = std::move(f);
  return 0;
}

// A valid number that is not open is accepted and does nothing; only a number out of range raises.
void Files::Close(int fileNumber) {
  if (fileNumber < 1 || fileNumber > kMaxFileNumber) Raise(errBadFileNameOrNumber);
  std::unique_ptr<OpenFileState>& f = files_[static_cast<std::size_t>(fileNumber)];
  // Its descriptor stays with the machine for the next open of the same file: one only read, or an empty file
  // made and left untouched (a placeholder that is filled next).
  const bool emptyMade = f && f->mode == OpenMode::Output && !f->canRead && !f->written && f->opened.st_size == 0;
  // Only regular files are handed over. A file that could be written is otherwise closed for real
  // by the reset below.
  if (f && f->fd >= 0 && S_ISREG(f->opened.st_mode) && (!f->canWrite || emptyMade)) {
    // The exchange leaves -1 behind, so the destructor does not close a descriptor that the
    // machine now holds.
    machine_.KeepDescriptor(f->drive, f->host, std::exchange(f->fd, -1), f->canWrite, f->opened);
  }
  f.reset();
}

void Files::CloseAll() {
  // Closes every descriptor directly, without offering any to the machine as Close does.
  for (auto& f : files_) f.reset();
}

// A line ends at CR, LF or CR LF, and the ending is not returned. A last line without an ending is
// returned as it stands; calling at the end of the file raises.
std::string Files::LineInput(int n) {
  OpenFileState& f = Slot(n);
  if (f.mode != OpenMode::Input) Raise(errBadFileMode);
  if (f.pos >= f.Size()) Raise(errInputPastEnd);
  std::string line;
  for (;;) {
    // Reading in chunks runs past the line end, and the surplus is given back through pos. With
    // "AB", CR, LF, "CD" from offset 0, the chunk is 6 bytes, end is 2, consumed becomes 4 and pos
    // returns from 6 to 4, at the "C".
    std::string chunk = f.Read(512);
    if (chunk.empty()) break;
    std::size_t end = chunk.find_first_of("\r\n");
    if (end == std::string::npos) {
      line += chunk;
      continue;
    }
    line.append(chunk, 0, end);
    std::size_t consumed = end + 1;
    if (chunk[end] == '\r') {
      if (consumed < chunk.size()) {
        if (chunk[consumed] == '\n') ++consumed;
      } else {
        // The CR ended the chunk: a LF right after it belongs to the same line end.
        std::string next = f.Read(1);
        // A byte that is not LF belongs to the next line, so it is given back. At the end of the
        // file next is empty and pos does not move.
        if (next != "\n") f.pos -= static_cast<std::int64_t>(next.size());
      }
    }
    f.pos -= static_cast<std::int64_t>(chunk.size() - consumed);
    break;
  }
  return text::AnsiToUtf8(line);
}

// The count is in bytes of the file. In Input mode they are converted to UTF-8, so the result can
// be longer than count; in Binary mode they are returned unchanged.
std::string Files::Input(int n, std::size_t count) {
  OpenFileState& f = Slot(n);
  if (f.mode != OpenMode::Input && f.mode != OpenMode::Binary) Raise(errBadFileMode);
  if (!f.canRead) Raise(errBadFileMode);
  std::int64_t start = f.pos;
  std::string bytes = f.Read(count);
  if (bytes.size() < count) {
    // All or nothing: if too few bytes are left, the position returns to where it was before the
    // error is raised.
    f.pos = start;
    Raise(errInputPastEnd);
  }
  return f.mode == OpenMode::Input ? text::AnsiToUtf8(bytes) : bytes;
}

void Files::Print(int n, std::string_view textUtf8, bool newline) {
  OpenFileState& f = Slot(n);
  if (f.mode != OpenMode::Output && f.mode != OpenMode::Append) Raise(errBadFileMode);
  std::string bytes = text::Utf8ToAnsi(textUtf8);
  if (newline) bytes += "\r\n";
  // Set before the write, so that even a failed write stops Close from treating the file as an
  // untouched placeholder.
  f.written = true;
  WriteAll(f.fd, bytes.data(), bytes.size(), static_cast<off_t>(f.pos));
  f.pos += static_cast<std::int64_t>(bytes.size());
}

// Too few bytes left is not an error here: the vector is simply shorter, and empty at the end of
// the file. A position, when given, is 1-based and stays in effect for later reads and writes.
std::vector<BYTE> Files::Get(int n, std::size_t count, std::optional<std::int64_t> position) {
  OpenFileState& f = Slot(n);
  if (f.mode != OpenMode::Binary) Raise(errBadFileMode);
  if (!f.canRead) Raise(errPathFileAccess);
  if (position) Seek(n, *position);
  std::string bytes = f.Read(count);
  f.lastGetShort = bytes.size() < count;
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

void Files::Put(int n, const void* data, std::size_t size, std::optional<std::int64_t> position) {
  OpenFileState& f = Slot(n);
  if (f.mode != OpenMode::Binary) Raise(errBadFileMode);
  if (!f.canWrite) Raise(errPathFileAccess);
  if (position) Seek(n, *position);
  f.written = true;
  WriteAll(f.fd, static_cast<const char*>(data), size, static_cast<off_t>(f.pos));
  f.pos += static_cast<std::int64_t>(size);
}

void Files::Put(int n, std::string_view bytes, std::optional<std::int64_t> position) {
  Put(n, bytes.data(), bytes.size(), position);
}

// Input compares the position with the size, but Binary reports the end only after a Get fell
// short. For a 4-byte file, a Get of 4 leaves Eof false, and the next Get, which receives nothing,
// makes it true.
bool Files::Eof(int n) {
  OpenFileState& f = Slot(n);
  switch (f.mode) {
    case OpenMode::Input:
      return f.pos >= f.Size();
    case OpenMode::Binary:
      return f.lastGetShort;
    default:
      return true;
  }
}

std::int64_t Files::Lof(int n) { return Slot(n).Size(); }
// Positions are 1-based for callers and 0-based in pos, so a freshly opened Input file reports 1.
std::int64_t Files::Seek(int n) { return Slot(n).pos + 1; }

void Files::Seek(int n, std::int64_t position) {
  OpenFileState& f = Slot(n);
  if (position < 1) Raise(errBadRecordNumber);
  f.pos = position - 1;
  // After a move the earlier short read says nothing about the new place, so Eof becomes false
  // until a Get falls short again.
  f.lastGetShort = false;
}

// ---- Files and directories ----

void Files::Kill(std::string_view pattern) {
  auto [dir, name] = SplitPattern(pattern);
  std::vector<fs::path> victims;
  if (kernel::HasWildcards(name)) {
    if (kernel::HasWildcards(dir)) Raise(errBadFileNameOrNumber);
    Resolution r = machine_.Resolve(dir.empty() ? machine_.CurrentDirectory() : dir, Existence::Existing);
    // What was looked up here is the directory, so its absence is reported as a missing path and
    // not as a missing file.
    if (!r.ok()) Raise(r.error == ERROR_FILE_NOT_FOUND ? errPathNotFound : kernel::RuntimeErrorNumberFor(r.error));
    DIR* d = ::opendir(r.host.c_str());
    if (d == nullptr) Raise(errPathNotFound);
    while (const dirent* e = ::readdir(d)) {
      std::string entry = e->d_name;
      if (entry == "." || entry == ".." || !IsWindowsName(entry) || !kernel::MatchesWildcard(name, entry)) continue;
      fs::path p = r.host / entry;
      auto st = Stat(p);
      if (!st || S_ISDIR(st->st_mode)) continue;
      // Hidden and system files are left alone by a wildcard delete, as Windows does.
      if ((AttributesOf(p, entry, *st) & (kAttrHidden | kAttrSystem)) != 0) continue;
      victims.push_back(p);
    }
    ::closedir(d);
    // readdir gives no particular order; sorting makes the order of checks and deletions
    // predictable.
    std::sort(victims.begin(), victims.end());
  } else {
    Resolution r = ResolveOrRaise(machine_, pattern, Existence::Existing);
    auto st = KindOf(r);
    // A named directory is treated as a file that is not there. Unlike the wildcard branch, this
    // one does not test for hidden or system, so such a file can be deleted by its exact name.
    if (!st || S_ISDIR(st->st_mode)) Raise(errFileNotFound);
    victims.push_back(r.host);
  }
  if (victims.empty()) Raise(errFileNotFound);
  // Every file is checked before the first is deleted, so a refused delete removes nothing.
  for (const fs::path& p : victims) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && IsReadOnlyMode(st.st_mode)) Raise(errPathFileAccess);
    CheckNotOpen(p.string(), true, errPathFileAccess);
  }
  // An unlink that fails here stops the loop; files deleted before it stay deleted.
  for (const fs::path& p : victims)
    if (::unlink(p.c_str()) != 0) Raise(ErrnoNumber(errno));
}

std::int64_t Files::FileLen(std::string_view path) {
  Resolution r = ResolveOrRaise(machine_, path, Existence::Existing);
  // The size has to be current, so this takes Stat, which looks again when the lookup's status is
  // not marked current, and not KindOf.
  auto st = Stat(r);
  if (!st) Raise(errFileNotFound);
  return S_ISDIR(st->st_mode) ? 0 : st->st_size;
}

Date Files::FileDateTime(std::string_view path) {
  Date d;
  if (const int e = TryFileDateTime(path, d); e != 0) Raise(e);
  return d;
}

// Returns an error number, 0 for success, and writes out only on success. The modification time is
// converted to local time before the date is built.
int Files::TryFileDateTime(std::string_view path, Date& out) {
  if (kernel::HasWildcards(path)) return errBadFileNameOrNumber;
  const Resolution r = machine_.Resolve(path, Existence::Existing);
  if (!r.ok()) return kernel::RuntimeErrorNumberFor(r.error);
  auto st = Stat(r);
  if (!st) return errFileNotFound;
  std::tm tm{};
  time_t t = st->st_mtim.tv_sec;
  ::localtime_r(&t, &tm);
  try {
    Date d = DateSerial(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // The time of day becomes a fraction of 86400 seconds: 18:00:00 is 64800 / 86400 = 0.75, so
    // that hour on 1 January 1900 (day 2) is 2.75.
    d.value += (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
    out = d;
  } catch (const RuntimeError& e) {  // a time beyond what a date holds
    return e.Number();
  }
  return 0;
}

void Files::Name(std::string_view oldPath, std::string_view newPath) {
  Resolution from = ResolveOrRaise(machine_, oldPath, Existence::Existing);
  // The same text names the same file: there is nothing to move (a name given back to itself is common).
  if (newPath == oldPath) {
    CheckNotOpen(from.host.string(), true, errPathFileAccess);
    return;
  }
  Resolution to = ResolveOrRaise(machine_, newPath, Existence::ParentExists);
  // A target that exists is refused unless it is the source itself under another spelling, which
  // returns below without a rename.
  if (to.exists && from.host != to.host) Raise(errFileAlreadyExists);
  CheckNotOpen(from.host.string(), true, errPathFileAccess);
  if (from.host == to.host) return;
  if (::rename(from.host.c_str(), to.host.c_str()) == 0) return;
  // Only a move between file systems goes on to the copy; any other failure is final.
  if (errno != EXDEV) Raise(ErrnoNumber(errno));
  // Another host file system: a file moves by copy and delete; a directory cannot move.
  auto st = Stat(from.host);
  if (!st || S_ISDIR(st->st_mode)) Raise(errRenameAcrossDisks);
  FileCopy(oldPath, newPath);
  // Reached only when FileCopy returned without raising, so a failed copy leaves the source in
  // place.
  if (::unlink(from.host.c_str()) != 0) Raise(ErrnoNumber(errno));
}

void Files::FileCopy(std::string_view source, std::string_view destination) {
  Resolution from = ResolveOrRaise(machine_, source, Existence::Existing);
  auto st = Stat(from.host);
  if (!st || S_ISDIR(st->st_mode)) Raise(errFileNotFound);
  Resolution to = ResolveOrRaise(machine_, destination, Existence::ParentExists);
  struct stat dstSt {};
  const bool hasDst = to.exists && ::stat(to.host.c_str(), &dstSt) == 0;
  if (hasDst && S_ISDIR(dstSt.st_mode)) Raise(errPathFileAccess);
  if (hasDst && IsReadOnlyMode(dstSt.st_mode)) Raise(errPathFileAccess);
  // Equal device and inode mean that both paths lead to one file, even through different names, so
  // there is nothing to copy between.
  if (hasDst && dstSt.st_dev == st->st_dev && dstSt.st_ino == st->st_ino) Raise(errPermissionDenied);
  // A source open only for reading may be copied, since its contents cannot change through that
  // number. The destination must not be open at all, because it is about to be replaced.
  CheckNotOpen(from.host.string(), false, errPermissionDenied);
  CheckNotOpen(to.host.string(), true, errPermissionDenied);

  int in = ::open(from.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Raise(ErrnoNumber(errno));
  // Written beside the destination and renamed over it, so a failed copy leaves the old file as it was.
  fs::path tmp =
      to.host.parent_path() / (".mlcopy-" + std::to_string(::getpid()) + "-" + std::to_string(++copySerial_) + ".tmp");
  // O_EXCL refuses a name that already exists, so the copy cannot overwrite another file; the
  // process id and the serial keep the names of separate copies apart.
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    // Saved first because close may change errno.
    int e = errno;
    ::close(in);
    Raise(ErrnoNumber(e));
  }
  int failure = 0;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errDeviceIO;
      break;
    }
    if (n == 0) break;
    // The exception is turned into a number so that control reaches the clean-up below, which
    // closes both descriptors and removes the temporary file before raising.
    try {
      WriteAll(out, buf, static_cast<std::size_t>(n), at);
    } catch (const RuntimeError& e) {
      failure = e.Number();
      break;
    }
    at += n;
  }
  // The data is flushed before the rename, so the destination name is not switched to contents
  // that have not reached the disk.
  if (failure == 0 && ::fsync(out) != 0) failure = ErrnoNumber(errno);
  if (failure == 0) {
    // Set after the last write, which would otherwise move the modification time; the copy carries
    // the times of the source.
    struct timespec times[2] = {st->st_atim, st->st_mtim};
    ::futimens(out, times);
    // An existing destination keeps its own mode and a new one takes the source's permission bits.
    // A read-only source makes either read-only: 0644 with a 0444 source becomes 0444.
    mode_t mode = hasDst ? dstSt.st_mode & 07777 : (st->st_mode & 0777);
    if (IsReadOnlyMode(st->st_mode)) {
      mode &= ~kWriteBits;
    } else if (!hasDst) {
      mode |= S_IWUSR;
    }
    ::fchmod(out, mode);
  }
  ::close(in);
  if (::close(out) != 0 && failure == 0) failure = ErrnoNumber(errno);
  if (failure == 0 && ::rename(tmp.c_str(), to.host.c_str()) != 0) failure = ErrnoNumber(errno);
  if (failure != 0) {
    ::unlink(tmp.c_str());
    Raise(failure);
  }
}

void Files::MkDir(std::string_view path) {
  Resolution r = machine_.Resolve(path, Existence::ParentExists);
  if (kernel::HasWildcards(path)) Raise(errBadFileNameOrNumber);
  if (!r.ok()) Raise(r.error == ERROR_FILE_NOT_FOUND ? errPathNotFound : kernel::RuntimeErrorNumberFor(r.error));
  // An existing name, whether file or directory, is refused, and so is a drive root, which has no
  // components.
  if (r.exists || r.windows.components.empty()) Raise(errPathFileAccess);
  if (::mkdir(r.host.c_str(), 0777) != 0) Raise(errno == ENOENT ? errPathNotFound : ErrnoNumber(errno));
}

void Files::RmDir(std::string_view path) {
  if (kernel::HasWildcards(path)) Raise(errBadFileNameOrNumber);
  Resolution r = machine_.Resolve(path, Existence::Existing);
  if (!r.ok()) Raise(r.error == ERROR_FILE_NOT_FOUND ? errPathNotFound : kernel::RuntimeErrorNumberFor(r.error));
  auto st = KindOf(r);
  if (!st || !S_ISDIR(st->st_mode)) Raise(errPathNotFound);
  // A drive root is a directory but must not be removed, so it is refused before the host call.
  if (r.windows.components.empty()) Raise(errPathFileAccess);
  // A directory that still has entries fails here with the path/file access error, since rmdir
  // removes only empty ones.
  if (::rmdir(r.host.c_str()) != 0) Raise(errno == ENOENT ? errPathNotFound : errPathFileAccess);
}

namespace {

// A directory read in batches that start small and grow: the first names of a large directory cost a read of a
// few entries, not of the 32 KB that readdir asks for at once.
class DirStream {
 public:
  // Returns null when the directory cannot be opened; otherwise the object owns the descriptor and
  // closes it when destroyed.
  static std::unique_ptr<DirStream> Open(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<DirStream>(new DirStream(fd));
  }
  ~DirStream() { ::close(fd_); }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

  // The next entry name, or nothing at the end (or on a read error); type is the entry's DT_ type, DT_UNKNOWN
  // where the file system does not tell.
  const char* Next(unsigned char& type) {
    while (pos_ >= end_) {
      if (ended_) return nullptr;
      buffer_.resize(batch_);
      ssize_t n = ::getdents64(fd_, buffer_.data(), buffer_.size());
      // The batch doubles and the read is repeated, so one long name does not end the listing. At
      // kMaxBatch the error is taken as the end.
      if (n < 0 && errno == EINVAL && batch_ < kMaxBatch) {  // an entry larger than the batch
        batch_ *= 2;
        continue;
      }
      if (n <= 0) {
        ended_ = true;
        return nullptr;
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      // Each successful read makes the next one larger: 1024, 4096, 16384, then 65536 bytes.
      batch_ = std::min(batch_ * 4, kMaxBatch);
    }
    const char* record = buffer_.data() + pos_;
    unsigned short length = 0;
    // Fields are copied out by offset because the buffer is a plain char array, which need not be
    // aligned for the record type.
    std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
    pos_ += length;
    std::memcpy(&type, record + offsetof(struct dirent64, d_type), sizeof type);
    return record + offsetof(struct dirent64, d_name);
  }

 private:
  static constexpr std::size_t kFirstBatch = 1024;
  static constexpr std::size_t kMaxBatch = 65536;
  explicit DirStream(int fd) : fd_(fd) {}
  int fd_;
  std::vector<char> buffer_;
  std::size_t batch_ = kFirstBatch;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace

// The state of one listing between Dir calls. A new pattern replaces it whole, so two listings
// cannot be interleaved.
struct Files::Listing {
  std::unique_ptr<DirStream> dir;          // null when only the leading names (if any) are left
  std::optional<std::string> resumeAfter;  // the first name came from what was kept: the stream is opened and
                                           // read past it when the listing goes on
  fs::path host;
  std::string name;  // the pattern's last part
  bool wild = false;
  int attributes = kAttrNormal;
  std::vector<std::string> lead;  // "." and "..", handed out before the directory is read
  std::size_t nextLead = 0;
  bool active = false;

  // A name without wildcards matches either the entry's own name or its short form, ignoring case.
  bool Matches(const std::string& entry) const {
    if (wild) return kernel::MatchesWildcard(name, entry);
    return text::EqualsNoCase(entry, name) || text::EqualsNoCase(kernel::ShortNameFor(entry), name);
  }
  // Hidden, system and directory entries appear only when their bit was asked for. Read-only and
  // archive do not exclude an entry, and ordinary files are listed whatever was asked.
  bool Wanted(int a) const {
    if ((a & kAttrHidden) && !(attributes & kAttrHidden)) return false;
    if ((a & kAttrSystem) && !(attributes & kAttrSystem)) return false;
    if ((a & kAttrDirectory) && !(attributes & kAttrDirectory)) return false;
    return true;
  }
};

// Starts a listing and returns its first name, or an empty text when nothing fits. The old listing
// is dropped before the checks, so after an error here Dir without a pattern raises too.
std::string Files::Dir(std::string_view pattern, int attributes) {
  listing_ = std::make_unique<Listing>();
  Listing& l = *listing_;
  auto [dir, name] = SplitPattern(pattern);
  if (kernel::HasWildcards(dir)) Raise(errBadFileNameOrNumber);
  Resolution r = machine_.Resolve(dir.empty() ? machine_.CurrentDirectory() : dir, Existence::Existing);
  if (!r.ok()) {
    // A missing directory lists nothing; a missing drive, network path or bad name is an error.
    if (r.error == ERROR_FILE_NOT_FOUND || r.error == ERROR_PATH_NOT_FOUND) {
      l.active = true;
      return {};
    }
    Raise(kernel::RuntimeErrorNumberFor(r.error));
  }
  l.active = true;
  if (attributes == kAttrVolume) return {};  // drives of a prefix carry no volume label
  auto dirStat = KindOf(r);
  if (!dirStat || !S_ISDIR(dirStat->st_mode)) return {};
  if (name.empty()) name = "*.*";
  for (char c : name)
    if (kernel::IsForbiddenPathChar(c) && c != '*' && c != '?') Raise(errBadFileNameOrNumber);
  l.name = std::move(name);
  l.wild = kernel::HasWildcards(l.name);
  l.attributes = attributes;
  l.host = r.host;
  // A drive root has no "." or ".." entries, so they are offered only below it, and only when
  // directories were asked for.
  if (!r.windows.components.empty() && (attributes & kAttrDirectory)) {
    for (const char* d : {".", ".."})
      if (l.Matches(d)) l.lead.emplace_back(d);
  }
  // The first name after the leading ones is kept while the directory is watched and nothing in it changes, so
  // that asking again whether a large directory has anything in it does not read it again.
  std::uint64_t stamp = 0;
  bool watched = false;
  // With leading names the first answer would be "." or "..", not an entry read from the
  // directory, so nothing is kept for them.
  if (l.lead.empty()) {
    if (const std::optional<std::uint64_t> now = machine_.ListingStamp(r.host)) {
      // Taken before the directory is read, so a change made during the reading leaves the kept
      // name with an outdated stamp and it is not used again.
      stamp = *now;
      watched = true;
    }
  }
  // A host path cannot contain a NUL, so the separator marks clearly where the path ends. The
  // attributes belong to the key because they change which name comes first.
  const std::string key = r.host.native() + '\0' + l.name + '\0' + std::to_string(attributes);
  if (watched) {
    auto kept = firstNames_.find(key);
    if (kept != firstNames_.end() && kept->second.stamp == stamp) {
      if (kept->second.name.empty()) {
        // An empty kept name records that nothing matched. The listing is marked finished, just as
        // a full read without a match would leave it.
        l.active = false;
        return {};
      }
      l.resumeAfter = kept->second.name;
      return kept->second.name;
    }
  }
  l.dir = DirStream::Open(r.host);
  if (!l.dir) Raise(errPathFileAccess);
  std::string first = Dir();
  if (watched) {
    // The store is bounded by emptying it completely when it is full; a lost entry costs only
    // another read of the directory.
    if (firstNames_.size() >= kKeptFirstNames) firstNames_.clear();
    firstNames_[key] = KeptName{stamp, first};
  }
  return first;
}

// Hands out the leading names first, then the directory entries that fit. The empty text marks the
// end, and a further call after it raises because the listing is no longer active.
std::string Files::Dir() {
  if (!listing_ || !listing_->active) Raise(errInvalidProcedureCall);
  Listing& l = *listing_;
  if (l.nextLead < l.lead.size()) return l.lead[l.nextLead++];
  if (l.resumeAfter) {
    // Taken out and cleared at once, so the skipping is done a single time. If the name does not
    // turn up, the stream runs to its end and the listing finishes.
    const std::string after = *std::exchange(l.resumeAfter, std::nullopt);
    l.dir = DirStream::Open(l.host);
    unsigned char type = DT_UNKNOWN;
    while (l.dir) {
      const char* e = l.dir->Next(type);
      if (e == nullptr) {
        l.dir.reset();
        break;
      }
      if (after == e) break;
    }
  }
  while (l.dir) {
    unsigned char type = DT_UNKNOWN;
    const char* e = l.dir->Next(type);
    if (e == nullptr) break;
    std::string entry = e;
    if (entry == "." || entry == ".." || !IsWindowsName(entry) || !l.Matches(entry)) continue;
    // Saves a stat call for each subdirectory; with other types the full attributes decide.
    if (type == DT_DIR && !(l.attributes & kAttrDirectory)) continue;  // never wanted: no need to look closer
    fs::path p = l.host / entry;
    auto st = Stat(p);
    if (!st) continue;  // gone since it was read
    if (l.Wanted(AttributesOf(p, entry, *st))) return entry;
  }
  l.dir.reset();
  l.active = false;
  return {};
}

int Files::GetAttr(std::string_view path) {
  Resolution r = ResolveOrRaise(machine_, path, Existence::Existing);
  auto st = KindOf(r);
  if (!st) Raise(errFileNotFound);
  // The drive root has no name of its own, so it is answered before names.back() is used.
  if (r.windows.components.empty()) return kAttrDirectory;
  return AttributesOf(r.host, r.names.back(), *st);
}

// Read-only goes into the mode bits; hidden and system go into the extended attribute. An entry
// that is open under any number is refused.
void Files::SetAttr(std::string_view path, int attributes) {
  Resolution r = ResolveOrRaise(machine_, path, Existence::Existing);
  auto st = KindOf(r);
  if (!st) Raise(errFileNotFound);
  CheckNotOpen(r.host.string(), true, errPathFileAccess);
  mode_t mode = st->st_mode & 07777;
  mode_t wantMode = mode;
  if (attributes & kAttrReadOnly) {
    // Read-only removes every write bit, 0664 to 0444. Clearing it gives back only the owner's,
    // 0444 to 0644, and a mode that is already writable is left alone.
    wantMode &= ~kWriteBits;
  } else if (IsReadOnlyMode(mode)) {
    wantMode |= S_IWUSR;
  }
  if (wantMode != mode && ::chmod(r.host.c_str(), wantMode) != 0) Raise(errPathFileAccess);
  const int dos = attributes & (kAttrHidden | kAttrSystem);
  // Also entered when nothing is wanted but something is stored, so that old hidden or system bits
  // are overwritten. Files that never had any get no extended attribute.
  if (dos != 0 || StoredDosAttributes(r.host) != 0) {
    char buf[16];
    int len = std::snprintf(buf, sizeof buf, "0x%x",
                            static_cast<unsigned>(attributes & (kAttrHidden | kAttrSystem | kAttrArchive)));
    // The attribute is kept where the file system allows extended attributes; elsewhere it cannot be kept.
    if (::setxattr(r.host.c_str(), kDosAttribXattr, buf, static_cast<std::size_t>(len), 0) != 0 && dos != 0 &&
        errno != ENOTSUP)
      Raise(errPathFileAccess);
  }
}

// Only the first character of the text counts, so "C" and "C:\DATA" ask about the same drive. An
// empty text means the current directory, and a drive without a root raises.
std::string Files::CurDir(std::string_view drive) {
  if (drive.empty()) return machine_.CurrentDirectory();
  char letter = drive[0];
  if (!machine_.DriveRoot(letter)) Raise(errDeviceUnavailable);
  return machine_.CurrentDirectoryOf(letter);
}

void Files::ChDir(std::string_view path) {
  if (kernel::HasWildcards(path)) Raise(errBadFileNameOrNumber);
  LONG e = machine_.SetDriveDirectory(path);
  if (e != ERROR_SUCCESS) Raise(e == ERROR_PATH_NOT_FOUND ? errPathNotFound : kernel::RuntimeErrorNumberFor(e));
}

// An empty text changes nothing; otherwise only the first character is used. A drive that is not
// ready has its own error, and any other failure is reported as an unavailable device.
void Files::ChDrive(std::string_view drive) {
  if (drive.empty()) return;
  LONG e = machine_.SetCurrentDrive(drive[0]);
  if (e == kernel::ERROR_NOT_READY) Raise(errDiskNotReady);
  if (e != ERROR_SUCCESS) Raise(errDeviceUnavailable);
}

}  // namespace platform::runtime
