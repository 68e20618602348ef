#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/Text.h"
#include "platform/version/Compression.h"
#include "platform/version/Version.h"
#include "platform/version/VersionTree.h"

namespace platform::version {
namespace {

namespace fs = std::filesystem;

// Code pages this system shows: neutral, Unicode and its ANSI code page.
bool IsDisplayableCodePage(WORD codePage) { return codePage == 0 || codePage == 1200 || codePage == 1252; }

std::string Join(const char* dir, const char* name) {
  std::string d = dir != nullptr ? dir : "";
  if (d.empty()) return name;
  char last = d.back();
  if (last != '\\' && last != '/' && !(d.size() == 2 && last == ':')) d += '\\';
  return d + name;
}

// "VERxxxx.TMP", the names FreshTempName gives.
bool IsTempName(const std::string& name) {
  if (name.size() != 11 || !text::EqualsNoCase(name.substr(0, 3), "VER") || !text::EqualsNoCase(name.substr(7), ".TMP"))
    return false;
  for (std::size_t i = 3; i < 7; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool IsSpaceError(int e) { return e == ENOSPC || e == EFBIG || e == EDQUOT; }

DWORD CreateFailure(int e) {
  if (IsSpaceError(e)) return VIF_OUTOFSPACE;
  if (e == EACCES || e == EPERM || e == EROFS) return VIF_ACCESSVIOLATION | VIF_CANNOTCREATE;
  if (e == ENOMEM) return VIF_OUTOFMEMORY;
  return VIF_CANNOTCREATE;
}

DWORD RenameFailure(int e) {
  if (e == EACCES || e == EPERM || e == EROFS) return VIF_ACCESSVIOLATION;
  if (e == EISDIR || e == ENOTEMPTY || e == EEXIST) return VIF_CANNOTDELETE;
  if (e == EBUSY || e == ETXTBSY) return VIF_SHARINGVIOLATION;
  return VIF_CANNOTRENAME;
}

bool WriteAll(int fd, const char* data, std::size_t size, off_t at, int& error) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

VersionService::VersionService(kernel::Machine& machine)
    : machine_(machine),
      tempCounter_(static_cast<std::uint32_t>(::getpid()) * 2654435761u ^ static_cast<std::uint32_t>(::time(nullptr))) {
}

std::optional<std::vector<BYTE>> VersionService::BlockOf(const char* file) {
  if (file == nullptr || *file == '\0') {
    lastError_ =
        file == nullptr ? static_cast<DWORD>(ERROR_INVALID_PARAMETER) : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  kernel::Resolution where = machine_.Resolve(file, kernel::Existence::Existing);
  if (!where.ok()) {
    lastError_ = static_cast<DWORD>(where.error);
    return std::nullopt;
  }
  DWORD error = ERROR_SUCCESS;
  // The descriptor is kept for the next look at the same file (an existence test, the copy).
  const std::string& host = where.host.native();
  int fd = machine_.TakeDescriptor(host, false);
  if (fd < 0) fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  std::optional<std::vector<BYTE>> resource;
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    resource = ReadVersionResource(where.host, fd, st, error);
    if (S_ISREG(st.st_mode)) {
      machine_.KeepDescriptor(where.windows.drive, host, std::exchange(fd, -1), false, st);
    }
  } else {
    resource = ReadVersionResource(where.host, error);  // the open's failure, told as always
  }
  if (fd >= 0) ::close(fd);
  if (!resource) {
    lastError_ = error;
    return std::nullopt;
  }
  lastError_ = ERROR_SUCCESS;
  return BuildVersionBlock(*resource);
}

DWORD VersionService::GetFileVersionInfoSizeA(const char* lptstrFilename, DWORD* lpdwHandle) {
  if (lpdwHandle != nullptr) *lpdwHandle = 0;
  auto block = BlockOf(lptstrFilename);
  return block ? static_cast<DWORD>(block->size()) : 0;
}

BOOL VersionService::GetFileVersionInfoA(const char* lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, void* lpData) {
  if (lpData == nullptr) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return 0;
  }
  auto block = BlockOf(lptstrFilename);
  if (!block) return 0;
  if (dwLen < block->size()) {
    lastError_ = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(lpData, block->data(), block->size());
  return 1;
}

std::string VersionService::FreshTempName() {
  char name[16];
  std::snprintf(name, sizeof name, "VER%04X.TMP", static_cast<unsigned>(tempCounter_++ & 0xFFFF));
  return name;
}

DWORD VersionService::VerInstallFileA(DWORD uFlags, const char* szSrcFileName, const char* szDestFileName,
                                      const char* szSrcDir, const char* szDestDir, const char* szCurDir,
                                      char* szTmpFile, UINT* lpuTmpFileLen) {
  if (szSrcFileName == nullptr || *szSrcFileName == '\0') return VIF_CANNOTREADSRC;
  if (szDestFileName == nullptr || *szDestFileName == '\0') return VIF_CANNOTCREATE;
  const bool forced = (uFlags & VIFF_FORCEINSTALL) != 0;
  const UINT bufferSize = szTmpFile != nullptr && lpuTmpFileLen != nullptr ? *lpuTmpFileLen : 0;

  // The destination directory must exist: the temporary copy is made there.
  const std::string destDirText =
      szDestDir != nullptr && *szDestDir != '\0' ? std::string(szDestDir) : machine_.CurrentDirectory();
  kernel::Resolution destDir = machine_.Resolve(destDirText, kernel::Existence::Existing);
  std::error_code ec;
  if (!destDir.ok() || !(destDir.status ? S_ISDIR(destDir.status->st_mode) : fs::is_directory(destDir.host, ec)))
    return VIF_CANNOTCREATE;
  kernel::Resolution dest =
      machine_.Resolve(Join(destDirText.c_str(), szDestFileName), kernel::Existence::ParentExists);
  if (!dest.ok()) return VIF_CANNOTCREATE;

  // The file already installed: in szCurDir when one is named, else at the destination.
  std::optional<fs::path> current = dest.host;
  if (szCurDir != nullptr && *szCurDir != '\0') {
    kernel::Resolution cur = machine_.Resolve(Join(szCurDir, szDestFileName), kernel::Existence::Existing);
    current = cur.ok() ? std::optional<fs::path>(cur.host) : std::nullopt;
  }

  // Hands the name of the kept copy back; without room for it the copy is useless to the caller and goes.
  auto reportTemp = [&](const TempCopy& temp) -> DWORD {
    const UINT needed = static_cast<UINT>(temp.name.size() + 1);
    if (lpuTmpFileLen != nullptr) *lpuTmpFileLen = needed;
    if (szTmpFile == nullptr || bufferSize < needed) {
      ::unlink(temp.host.c_str());
      return VIF_BUFFTOOSMALL;
    }
    std::memcpy(szTmpFile, temp.name.c_str(), needed);
    return VIF_TEMPFILE;
  };
  // After a failure past the copy: a forced call keeps it for its retries, an unforced one removes it.
  auto failWith = [&](const TempCopy& temp, DWORD bits) -> DWORD {
    if (forced) return bits | reportTemp(temp);
    ::unlink(temp.host.c_str());
    return bits;
  };

  // A destination name still free takes a copy made ahead of this very source, when there is one.
  if (!forced && ahead_ && current && *current == dest.host && !dest.exists &&
      NameCopyMadeAhead(Join(szSrcDir, szSrcFileName), destDir.host.native(), dest.host.native()))
    return 0;

  // An empty file at the destination has no version to compare and nothing to lose: the copy goes straight
  // into it (the usual placeholder a caller makes to have the name), and a failed copy empties it again.
  if (!forced && current && *current == dest.host) {
    if (std::optional<DWORD> bits = FillEmptyDestination(Join(szSrcDir, szSrcFileName), dest.host, dest.status))
      return *bits;
  }

  // A forced call installs the copy an earlier call left: named in szTmpFile as handed back, or named as the
  // source in the destination directory. Only names of our own copies count, so that no other file of the
  // directory is ever moved.
  TempCopy temp;
  auto adopt = [&](const std::string& dir, const std::string& given) {
    std::size_t cut = given.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? given : given.substr(cut + 1);
    if (!temp.host.empty() || !IsTempName(name)) return;
    kernel::Resolution kept = machine_.Resolve(Join(dir.c_str(), name.c_str()), kernel::Existence::Existing);
    if (kept.ok() && kept.host.parent_path() == destDir.host && fs::is_regular_file(kept.host, ec) &&
        kept.host != dest.host) {
      temp = {kept.host, kept.host.filename().string()};
    }
  };
  if (forced) {
    if (bufferSize > 0) adopt(destDirText, std::string(szTmpFile, ::strnlen(szTmpFile, bufferSize)));
    kernel::Resolution source = machine_.Resolve(Join(szSrcDir, szSrcFileName), kernel::Existence::Existing);
    if (source.ok() && source.host.parent_path() == destDir.host) adopt(destDirText, szSrcFileName);
  }
  if (temp.host.empty()) {
    struct stat replaced {};
    const bool flush = ::stat(dest.host.c_str(), &replaced) == 0 && replaced.st_size > 0;
    DWORD bits = MakeTempCopy(Join(szSrcDir, szSrcFileName), destDir.host, flush, temp);
    if (bits != 0) return bits;
  }

  // Conflicts with the installed file, unless forced.
  struct stat existing {};
  const bool currentExists = current && ::stat(current->c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (!forced && currentExists) {
    DWORD error = ERROR_SUCCESS;
    auto theirs = ReadVersionResource(*current, error);
    if (!theirs && error == static_cast<DWORD>(ERROR_ACCESS_DENIED)) return failWith(temp, VIF_CANNOTREADDST);
    auto ours = ReadVersionResource(temp.host, error);
    std::optional<VersionFacts> src = ours ? FactsOfResource(*ours) : std::nullopt;
    std::optional<VersionFacts> dst = theirs ? FactsOfResource(*theirs) : std::nullopt;
    DWORD bits = 0;
    if (src && dst) {
      auto version = [](const VS_FIXEDFILEINFO& f) {
        return (static_cast<std::uint64_t>(f.dwFileVersionMS) << 32) | f.dwFileVersionLS;
      };
      if (version(src->fixed) < version(dst->fixed)) bits |= VIF_SRCOLD;
      if (src->fixed.dwFileType != dst->fixed.dwFileType || src->fixed.dwFileSubtype != dst->fixed.dwFileSubtype ||
          src->fixed.dwFileOS != dst->fixed.dwFileOS)
        bits |= VIF_DIFFTYPE;
      if (!src->translations.empty() && !dst->translations.empty()) {
        const auto [language, codePage] = src->translations.front();
        bool same = false, codePageKnown = false;
        for (const auto& [l, c] : dst->translations) {
          same = same || (l == language && c == codePage);
          codePageKnown = codePageKnown || c == codePage;
        }
        if (!same) {
          bits |= VIF_DIFFLANG;
          if (!codePageKnown && !IsDisplayableCodePage(codePage)) bits |= VIF_DIFFCODEPG;
        }
      }
    }
    if (bits != 0) return bits | VIF_MISMATCH | reportTemp(temp);
  }

  // Replace the destination. Read-only is the want of every write bit, which root's rename would ignore.
  struct stat target {};
  if (::lstat(dest.host.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) return failWith(temp, VIF_CANNOTDELETE);
    if ((target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return failWith(temp, VIF_WRITEPROT);
  }
  if (::rename(temp.host.c_str(), dest.host.c_str()) != 0) return failWith(temp, RenameFailure(errno));

  // The older copy elsewhere goes, unless the caller keeps it.
  if (currentExists && *current != dest.host && (uFlags & VIFF_DONTDELETEOLD) == 0) {
    if (::unlink(current->c_str()) != 0) return VIF_CANNOTDELETECUR;
  }
  return 0;
}

// Copies or expands the whole of the open source into out, an empty file, from its start; 0, or the result bits
// of the failure.
DWORD VersionService::Fill(int in, const fs::path& sourceHost, int out) {
  unsigned char head[kCompressedSignatureSize];
  const ssize_t got = ::pread(in, head, sizeof head, 0);
  if (got > 0 && StartsCompressed(head, static_cast<std::size_t>(got))) {
    if (::lseek(out, 0, SEEK_SET) != 0) return CreateFailure(errno);  // the expansion writes where out stands
    ExpandResult r = ExpandToDescriptor(sourceHost, out);
    switch (r.status) {
      case ExpandStatus::Ok:
        return 0;
      case ExpandStatus::SourceUnreadable:
      case ExpandStatus::SourceDamaged:
        return VIF_CANNOTREADSRC;
      case ExpandStatus::WriteFailed:
        return CreateFailure(r.writeErrno);
      case ExpandStatus::OutOfMemory:
        return VIF_OUTOFMEMORY;
    }
    return VIF_CANNOTREADSRC;
  }
  // In the kernel where the file system allows it; any failure but one of space goes on by read and write from
  // where it stopped, which also tells a failed read from a failed write. The offsets are our own: a descriptor
  // handed on by the machine may stand anywhere.
  loff_t inAt = 0;
  loff_t outAt = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (IsSpaceError(errno)) return VIF_OUTOFSPACE;
    break;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::pread(in, buffer.data(), buffer.size(), inAt);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return VIF_CANNOTREADSRC;
    if (n == 0) return 0;
    inAt += n;
    int e = 0;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n), outAt, e)) return CreateFailure(e);
    outAt += n;
  }
}

bool VersionService::NameCopyMadeAhead(const std::string& source, const std::string& destDir, const std::string& dest) {
  std::optional<Source> src = OpenSource(source);
  if (!src) return false;
  const int fd = ahead_->Claim(src->host.native(), src->st, destDir);
  if (fd < 0) return false;
  const bool named = CopyAhead::Name(fd, dest);
  ::close(fd);
  return named;
}

namespace {

bool IsFixed(UINT type) { return type == kernel::DRIVE_FIXED || type == kernel::DRIVE_RAMDISK; }

}  // namespace

VersionService::Offered VersionService::OfferCopyAhead(std::uint64_t tag, std::string_view sourcePath,
                                                       std::string_view destDir, std::string_view destName,
                                                       std::uint64_t size) {
  if (size > CopyAhead::Limits{}.bytes) return Offered::Unfit;
  const kernel::Resolution source = machine_.Resolve(sourcePath, kernel::Existence::Existing);
  if (!source.ok() || !IsFixed(machine_.DriveType(source.windows.drive))) return Offered::Unfit;
  if (source.status && !S_ISREG(source.status->st_mode)) return Offered::Unfit;
  // The name's own lookup vouches for its directory too.
  const std::string destDirText(destDir);
  const kernel::Resolution dest =
      machine_.Resolve(Join(destDirText.c_str(), std::string(destName).c_str()), kernel::Existence::ParentExists);
  if (!dest.ok() || dest.exists || !IsFixed(machine_.DriveType(dest.windows.drive))) return Offered::Unfit;
  const std::string& destHost = dest.host.native();
  const std::size_t slash = destHost.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return Offered::Unfit;
  if (!ahead_) ahead_ = std::make_unique<CopyAhead>();
  return ahead_->Offer(tag, source.host.native(), destHost.substr(0, slash), size, source.windows.drive)
             ? Offered::Queued
             : Offered::WindowFull;
}

bool VersionService::HasCopyAhead(std::string_view sourcePath) const {
  if (!ahead_ || ahead_->Pending() == 0) return false;
  const kernel::Resolution source = machine_.Resolve(sourcePath, kernel::Existence::Existing);
  return source.ok() && ahead_->Has(source.host.native());
}

void VersionService::DropCopiesAheadBefore(std::uint64_t tag) {
  if (ahead_) ahead_->DropBefore(tag);
}

void VersionService::LendCopyAheadSource(std::uint64_t tag) {
  CopyAhead::OpenSource source;
  if (ahead_ && ahead_->TakeSource(tag, source)) {
    machine_.KeepDescriptor(source.drive, source.host, source.fd, false, source.seen);
  }
}

void VersionService::DiscardCopiesAhead() {
  if (ahead_) ahead_->Discard();
}

std::optional<DWORD> VersionService::FillEmptyDestination(const std::string& source, const fs::path& dest,
                                                          const std::optional<struct stat>& seen) {
  // What the lookup saw spares a look of its own; the descriptor opened below is checked against the file there
  // now either way (a link there fails to open).
  struct stat target {};
  if (seen) {
    target = *seen;
  } else if (::lstat(dest.c_str(), &target) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(target.st_mode) || target.st_size != 0 || target.st_nlink != 1 ||
      (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return std::nullopt;
  std::optional<Source> src = OpenSource(source);
  if (!src) return VIF_CANNOTREADSRC;
  const int in = src->fd;
  const struct stat& st = src->st;
  // The placeholder's own descriptor when its maker left it to us; it is checked like a new one.
  int out = machine_.TakeDescriptor(dest.native(), true);
  if (out < 0) out = ::open(dest.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened {};
  if (out >= 0 && (::fstat(out, &opened) != 0 || opened.st_ino != target.st_ino || opened.st_dev != target.st_dev ||
                   !S_ISREG(opened.st_mode) || opened.st_size != 0 || opened.st_nlink != 1)) {
    ::close(out);
    out = -1;
  }
  if (out < 0) return std::nullopt;  // changed under us: the ordinary way decides
  DWORD bits = Fill(in, src->host, out);
  if (bits == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  if (::close(out) != 0 && bits == 0 && IsSpaceError(errno)) bits = VIF_OUTOFSPACE;
  if (bits != 0 && ::truncate(dest.c_str(), 0) != 0) bits |= VIF_CANNOTDELETE;
  return bits;
}

VersionService::Source::~Source() {
  if (fd >= 0 && machine != nullptr) {
    machine->KeepDescriptor(drive, host.native(), fd, false, st);
  } else if (fd >= 0) {
    ::close(fd);
  }
}

std::optional<VersionService::Source> VersionService::OpenSource(const std::string& source) {
  kernel::Resolution where = machine_.Resolve(source, kernel::Existence::Existing);
  if (!where.ok()) return std::nullopt;
  std::optional<Source> src(std::in_place);
  src->host = where.host;
  src->fd = machine_.TakeDescriptor(src->host.native(), false);
  if (src->fd < 0) src->fd = ::open(src->host.c_str(), O_RDONLY | O_CLOEXEC);
  if (src->fd < 0 || ::fstat(src->fd, &src->st) != 0 || !S_ISREG(src->st.st_mode)) return std::nullopt;
  src->machine = &machine_;
  src->drive = where.windows.drive;
  return src;
}

DWORD VersionService::MakeTempCopy(const std::string& source, const fs::path& destDir, bool flush, TempCopy& temp) {
  std::optional<Source> src = OpenSource(source);
  if (!src) return VIF_CANNOTREADSRC;
  const struct stat& st = src->st;

  int out = -1;
  for (int attempt = 0; attempt < 0x10000 && out < 0; ++attempt) {
    temp.name = FreshTempName();
    temp.host = destDir / temp.name;
    out = ::open(temp.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno != EEXIST) return CreateFailure(errno);
  }
  if (out < 0) return VIF_CANNOTCREATE;

  DWORD bits = Fill(src->fd, src->host, out);
  if (bits == 0) {
    // The copy takes the source's times. When it is to replace a file with content, it is flushed first, so
    // that a crash cannot leave the name with neither the old data nor the new; a flush that finds no room is
    // a failure like a write.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (flush && ::fsync(out) != 0 && IsSpaceError(errno)) bits = VIF_OUTOFSPACE;
  }
  if (::close(out) != 0 && bits == 0 && IsSpaceError(errno)) bits = VIF_OUTOFSPACE;
  if (bits != 0) ::unlink(temp.host.c_str());
  return bits;
}

}  // namespace platform::version
