// The run time's file services over the machine's drives: file numbers and open files, directory listing,
// file and directory statements, attributes, and the current drive and directories (kept in the Machine, never
// the host's working directory).
//
// Paths are Windows paths, resolved by the Machine (so they never leave their drive). Text files are
// Windows-1252 on disk and UTF-8 here. Every failure is a RuntimeError with the run time's number:
// 52 bad file name or number, 53 file not found, 54 bad file mode, 55 file already open, 58 file already exists,
// 61 disk full, 62 input past end of file, 67 too many files, 68 device unavailable, 70 permission denied,
// 71 disk not ready, 74 rename across disks, 75 path/file access error, 76 path not found.
//
// The read-only attribute is the absence of every write permission bit, as Wine has it; it is checked here
// from the mode bits, so it holds for root too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/WinTypes.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Convert.h"

namespace platform::runtime {

// File attributes, as GetAttr answers and Dir selects them.
inline constexpr int kAttrNormal = 0;
inline constexpr int kAttrReadOnly = 1;
inline constexpr int kAttrHidden = 2;
inline constexpr int kAttrSystem = 4;
inline constexpr int kAttrVolume = 8;
inline constexpr int kAttrDirectory = 16;
inline constexpr int kAttrArchive = 32;

enum class OpenMode { Input, Output, Append, Binary };
// Default: Input reads, Output and Append write, Binary reads and writes when it may, else only reads.
enum class OpenAccess { Default, Read, Write, ReadWrite };

inline constexpr int kMaxFileNumber = 511;
inline constexpr int kFreeFileLimit = 255;  // FreeFile hands out 1..255

class Files {
 public:
  explicit Files(kernel::Machine& machine);
  ~Files();  // closes every file
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  kernel::Machine& GetMachine() { return machine_; }

  // The lowest unused file number; 67 when all are in use.
  int FreeFile() const;
  // Output truncates or creates; Append creates or continues at the end; Input needs an existing file;
  // Binary creates a missing file unless opened for reading only. A file number in use gives 55, as does
  // opening a file that is already open here when either opening may write.
  void Open(std::string_view path, OpenMode mode, int fileNumber, OpenAccess access = OpenAccess::Default);
  // Open that answers its failure as the run-time error number instead of raising it; 0 once the file is open.
  int TryOpen(std::string_view path, OpenMode mode, int fileNumber, OpenAccess access = OpenAccess::Default);
  // Close of a number that is not open does nothing.
  void Close(int fileNumber);
  void CloseAll();

  // Input mode: the next line without its end (CR LF, CR or LF); 62 at the end of the file.
  std::string LineInput(int fileNumber);
  // Input or Binary: the next count characters (bytes, as UTF-8 of the ANSI text in Input mode); 62 when the
  // file has fewer left.
  std::string Input(int fileNumber, std::size_t count);
  // Output or Append: the text, then CR LF unless newline is false.
  void Print(int fileNumber, std::string_view text, bool newline = true);
  // Binary: bytes from the 1-based position (default: the current one). A read beyond the end returns the
  // bytes there are (maybe none) and makes Eof true.
  std::vector<BYTE> Get(int fileNumber, std::size_t count, std::optional<std::int64_t> position = std::nullopt);
  void Put(int fileNumber, const void* data, std::size_t size, std::optional<std::int64_t> position = std::nullopt);
  void Put(int fileNumber, std::string_view bytes, std::optional<std::int64_t> position = std::nullopt);
  // Input: at the end; Binary: the last Get could not read all it asked for; Output and Append: true.
  bool Eof(int fileNumber);
  std::int64_t Lof(int fileNumber);
  // The 1-based position of the next read or write, and moving it (63 for a position below 1).
  std::int64_t Seek(int fileNumber);
  void Seek(int fileNumber, std::int64_t position);

  // Deletes files; the name may hold wildcards (53 when nothing matches).
  void Kill(std::string_view pattern);
  std::int64_t FileLen(std::string_view path);
  // The modification time in local time.
  Date FileDateTime(std::string_view path);
  // FileDateTime answering its failure as the run-time error number (0 once out is set), for callers that expect
  // to find no file.
  int TryFileDateTime(std::string_view path, Date& out);
  // Renames or moves a file or directory; 58 when the new name exists.
  void Name(std::string_view oldPath, std::string_view newPath);
  // Copies contents, modification time and read-only attribute; the destination is replaced whole or not at all.
  void FileCopy(std::string_view source, std::string_view destination);
  void MkDir(std::string_view path);
  void RmDir(std::string_view path);

  // The first name matching the pattern (wildcards in its last part; "" for the current directory), with
  // hidden, system and directory entries only when attributes ask for them (kAttrVolume alone asks for the volume
  // label). "." and ".." lead a directory's listing (not a root's); the other names follow in the host's
  // directory order, as Wine gives them, not sorted. "" when nothing (more) matches; a missing directory also
  // gives "", a missing drive 68. The directory is read lazily: each call reads only as far as the next name
  // that qualifies, so a test for the first name costs the same in a directory of any size. Entries added or
  // removed while a listing is under way may or may not be listed.
  std::string Dir(std::string_view pattern, int attributes = kAttrNormal);
  // The next name of the last listing; 5 when there is none.
  std::string Dir();

  int GetAttr(std::string_view path);
  // kAttrReadOnly, kAttrHidden, kAttrSystem and kAttrArchive; kAttrDirectory and kAttrVolume are ignored.
  void SetAttr(std::string_view path, int attributes);

  // Current directory of a drive ("" = the current drive): "C:\windows".
  std::string CurDir(std::string_view drive = {});
  void ChDir(std::string_view path);
  // The first character names the drive; "" does nothing.
  void ChDrive(std::string_view drive);

 private:
  struct OpenFileState;
  OpenFileState& Slot(int fileNumber);
  bool IsOpenHere(const std::string& host, bool forWriting) const;
  void CheckNotOpen(const std::string& host, bool forWriting, int errorNumber) const;

  kernel::Machine& machine_;
  std::vector<std::unique_ptr<OpenFileState>> files_;  // index = file number
  struct Listing;
  std::unique_ptr<Listing> listing_;  // the listing Dir() continues; none before the first Dir(pattern)
  struct KeptName {
    std::uint64_t stamp;
    std::string name;  // empty: nothing qualified
  };
  static constexpr std::size_t kKeptFirstNames = 16;
  std::unordered_map<std::string, KeptName> firstNames_;  // the first name a listing gave, by directory and pattern
  unsigned copySerial_ = 0;
};

}  // namespace platform::runtime
