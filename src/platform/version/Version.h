// The version-information and version-installation services (VERSION.DLL) over the machine's drives.
//
// Version resources are read from PE images, 32- and 64-bit: the VS_VERSIONINFO resource (type 16), its fixed
// block and its translation table. A damaged image is a file without a version, never a fault: every read is
// bounded by the file and by the node that holds it.
//
// VerInstallFileA copies (and expands, when the source is compressed) into a temporary copy in the destination
// directory, compares that copy with the file already there and either installs it or answers the conflicts as
// result bits, keeping the copy for a forced second call. Paths are Windows paths resolved by the Machine; texts
// are UTF-8, as every "A" function here speaks.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/WinTypes.h"
#include "platform/kernel/Machine.h"
#include "platform/version/CopyAhead.h"

namespace platform::version {

// Error codes of these services beyond those of WinTypes.h.
inline constexpr DWORD ERROR_BAD_FORMAT = 11;  // not an executable image at all
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;            // an image whose headers are damaged
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;  // a version resource that cannot be used
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;  // no version resource

// The fixed file-information block of a version resource.
inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// dwFileType and dwFileOS values.
inline constexpr DWORD VFT_UNKNOWN = 0;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;
inline constexpr DWORD VFT_DRV = 3;
inline constexpr DWORD VFT_FONT = 4;
inline constexpr DWORD VFT_VXD = 5;
inline constexpr DWORD VFT_STATIC_LIB = 7;
inline constexpr DWORD VOS_DOS_WINDOWS16 = 0x00010001;
inline constexpr DWORD VOS_DOS_WINDOWS32 = 0x00010004;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;

// VerInstallFileA's flags.
inline constexpr DWORD VIFF_FORCEINSTALL = 0x0001;
inline constexpr DWORD VIFF_DONTDELETEOLD = 0x0002;

// VerInstallFileA's result bits.
inline constexpr DWORD VIF_TEMPFILE = 0x00000001;
inline constexpr DWORD VIF_MISMATCH = 0x00000002;
inline constexpr DWORD VIF_SRCOLD = 0x00000004;
inline constexpr DWORD VIF_DIFFLANG = 0x00000008;
inline constexpr DWORD VIF_DIFFCODEPG = 0x00000010;
inline constexpr DWORD VIF_DIFFTYPE = 0x00000020;
inline constexpr DWORD VIF_WRITEPROT = 0x00000040;
inline constexpr DWORD VIF_FILEINUSE = 0x00000080;
inline constexpr DWORD VIF_OUTOFSPACE = 0x00000100;
inline constexpr DWORD VIF_ACCESSVIOLATION = 0x00000200;
inline constexpr DWORD VIF_SHARINGVIOLATION = 0x00000400;
inline constexpr DWORD VIF_CANNOTCREATE = 0x00000800;
inline constexpr DWORD VIF_CANNOTDELETE = 0x00001000;
inline constexpr DWORD VIF_CANNOTRENAME = 0x00002000;
inline constexpr DWORD VIF_CANNOTDELETECUR = 0x00004000;
inline constexpr DWORD VIF_OUTOFMEMORY = 0x00008000;
inline constexpr DWORD VIF_CANNOTREADSRC = 0x00010000;
inline constexpr DWORD VIF_CANNOTREADDST = 0x00020000;
inline constexpr DWORD VIF_BUFFTOOSMALL = 0x00040000;
inline constexpr DWORD VIF_CANNOTLOADLZ32 = 0x00080000;
inline constexpr DWORD VIF_CANNOTLOADCABINET = 0x00100000;

// ---- Host-level pieces (no drives involved), shared by the services and by tests ----

// The raw VS_VERSIONINFO resource of a PE image (its root node, wLength bytes); a compressed (SZDD) image is
// read as what it expands to. Or nothing with error set: ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED when it cannot be
// opened, ERROR_BAD_FORMAT for a file that is no image, ERROR_BAD_EXE_FORMAT for damaged headers,
// ERROR_RESOURCE_TYPE_NOT_FOUND without a version resource, ERROR_RESOURCE_DATA_NOT_FOUND for one that is damaged (its
// root must be "VS_VERSION_INFO" with a signed fixed block).
std::optional<std::vector<BYTE>> ReadVersionResource(const std::filesystem::path& hostFile, DWORD& error);
// The same through fd, open on hostFile with status st; fd stays open (a compressed image is expanded from the path).
std::optional<std::vector<BYTE>> ReadVersionResource(const std::filesystem::path& hostFile, int fd,
                                                     const struct stat& st, DWORD& error);

// What the installation service compares between two files.
struct VersionFacts {
  VS_FIXEDFILEINFO fixed{};
  std::vector<std::pair<WORD, WORD>> translations;  // language, code page
};
std::optional<VersionFacts> FactsOfResource(const std::vector<BYTE>& resource);

// VerQueryValueA over a block filled by VersionService::GetFileVersionInfoA:
//   "\"                                      the VS_FIXEDFILEINFO block (52 bytes)
//   "\VarFileInfo\Translation"                the translation table (pairs of WORD language, WORD code page)
//   "\StringFileInfo\<lang><cp>\<name>"       a string value, UTF-8, *puLen characters with its NUL
// Names are compared without regard to case. FALSE when the block has no such value.
BOOL VerQueryValueA(const void* pBlock, const char* lpSubBlock, void** lplpBuffer, UINT* puLen);

class VersionService {
 public:
  explicit VersionService(kernel::Machine& machine);

  // The last error of the calls below.
  DWORD GetLastError() const { return lastError_; }

  // Size of the block GetFileVersionInfoA fills (the resource with room for its strings in UTF-8), or 0.
  // *lpdwHandle, when given, is set to 0.
  DWORD GetFileVersionInfoSizeA(const char* lptstrFilename, DWORD* lpdwHandle);
  // Fills dwLen bytes; a buffer smaller than the size asked for fails with ERROR_INSUFFICIENT_BUFFER rather
  // than leaving a cut block that VerQueryValueA would read past.
  BOOL GetFileVersionInfoA(const char* lptstrFilename, DWORD dwHandle, DWORD dwLen, void* lpData);
  BOOL VerQueryValueA(const void* pBlock, const char* lpSubBlock, void** lplpBuffer, UINT* puLen) const {
    return version::VerQueryValueA(pBlock, lpSubBlock, lplpBuffer, puLen);
  }

  // Installs szSrcDir\szSrcFileName as szDestDir\szDestFileName.
  //  - The source is copied, or expanded when it is compressed, into a fresh temporary copy in szDestDir (an
  //    8.3 name "VERxxxx.TMP") that takes the source's modification time; nothing is ever written under the
  //    destination name but by the final rename. The one exception is an empty destination file (of one link,
  //    writable) on an unforced call: it has no version to compare and no content to lose, so the copy is made
  //    in place, and a failed copy leaves it empty. A copy that replaces a file with content is flushed to disk
  //    before the rename.
  //  - Without VIFF_FORCEINSTALL the copy is compared with the file already present (szCurDir\szDestFileName,
  //    or szDestDir's when szCurDir is null or empty): an older file version gives VIF_SRCOLD, another language
  //    or code page VIF_DIFFLANG (and VIF_DIFFCODEPG when the source's code page is not one this system shows:
  //    0, 1200 or 1252), another file type, subtype or OS VIF_DIFFTYPE; each comes with VIF_MISMATCH and
  //    VIF_TEMPFILE, the copy is kept and its name (a bare file name, in szDestDir) returned in szTmpFile.
  //  - With VIFF_FORCEINSTALL the copy named in szTmpFile as handed back, or named as szSrcFileName with
  //    szSrcDir = szDestDir, is installed as it is (only names this service gives its copies count, so no other
  //    file is ever moved); without one the source is read again.
  //  - szTmpFile holds *lpuTmpFileLen characters; a name that does not fit gives VIF_BUFFTOOSMALL with the
  //    size needed (NUL included) in *lpuTmpFileLen. After a returned name, *lpuTmpFileLen is its size.
  //  - A destination without any write permission bit gives VIF_WRITEPROT (for root too). Writing that fails
  //    for want of space (ENOSPC, EFBIG, EDQUOT) gives VIF_OUTOFSPACE and leaves no temporary copy.
  //  - A temporary copy kept after a failure is reported with VIF_TEMPFILE only on a forced call (so that
  //    its retries reuse it); an unforced call removes the copy it made.
  // Returns 0 once the file is installed.
  DWORD VerInstallFileA(DWORD uFlags, const char* szSrcFileName, const char* szDestFileName, const char* szSrcDir,
                        const char* szDestDir, const char* szCurDir, char* szTmpFile, UINT* lpuTmpFileLen);

  // ---- Copies made ahead (CopyAhead.h) ----
  // An unforced VerInstallFileA into a destination name that does not exist yet gives the name to a copy made
  // ahead of the same source file for the same directory, instead of copying; every other call copies as above.
  // Paths here are Windows paths, resolved on the caller's thread.
  enum class Offered { Queued, Unfit, WindowFull };
  // Queues a copy of sourcePath for destDir\destName, tagged with the caller's position: only a regular file of a
  // fixed drive, into an existing directory of a fixed drive where destName is free.
  Offered OfferCopyAhead(std::uint64_t tag, std::string_view sourcePath, std::string_view destDir,
                         std::string_view destName, std::uint64_t size);
  // A copy of sourcePath is queued, in the making or made (for any directory: the one it is claimed for is
  // checked when it is claimed).
  bool HasCopyAhead(std::string_view sourcePath) const;
  void DropCopiesAheadBefore(std::uint64_t tag);
  // The caller is about to read the source of the copy made for tag: the descriptor the copy was made through is
  // handed to the machine's kept descriptors (Machine::KeepDescriptor), which vouch for it as for their own.
  void LendCopyAheadSource(std::uint64_t tag);
  // Drops every copy made ahead and stops their worker.
  void DiscardCopiesAhead();
  std::size_t CopiesAheadPending() const { return ahead_ ? ahead_->Pending() : 0; }
  void WaitForCopiesAhead() {
    if (ahead_) ahead_->Wait();
  }

 private:
  struct TempCopy {
    std::filesystem::path host;
    std::string name;
  };
  // A source file open for reading: a regular file, with what fstat gave.
  struct Source {
    Source() = default;
    Source(Source&& other) noexcept
        : fd(std::exchange(other.fd, -1)),
          st(other.st),
          host(std::move(other.host)),
          machine(other.machine),
          drive(other.drive) {}
    Source& operator=(Source&&) = delete;
    ~Source();
    int fd = -1;
    struct stat st {};
    std::filesystem::path host;
    const kernel::Machine* machine = nullptr;  // set once fd is open on a regular file: it is kept there on closing
    char drive = 0;
  };
  std::optional<Source> OpenSource(const std::string& source);
  std::optional<std::vector<BYTE>> BlockOf(const char* file);
  std::string FreshTempName();
  // Copies or expands the source into a fresh file of destDir, flushed to disk when flush is set; 0, or the
  // result bits of the failure (and then no copy is left).
  DWORD MakeTempCopy(const std::string& source, const std::filesystem::path& destDir, bool flush, TempCopy& temp);
  // Fills dest in place when it is an empty, writable regular file of one link: 0 or the failure bits (dest is
  // then empty again); nothing when dest is not such a file.
  std::optional<DWORD> FillEmptyDestination(const std::string& source, const std::filesystem::path& dest,
                                            const std::optional<struct stat>& seen);
  static DWORD Fill(int in, const std::filesystem::path& sourceHost, int out);
  // Names dest (missing) after a copy made ahead of the source for destDir; false when there is none to use.
  bool NameCopyMadeAhead(const std::string& source, const std::string& destDir, const std::string& dest);

  kernel::Machine& machine_;
  std::unique_ptr<CopyAhead> ahead_;
  DWORD lastError_ = ERROR_SUCCESS;
  std::uint32_t tempCounter_;
};

}  // namespace platform::version
