// Windows paths as text: parsing into a full path, the 8.3 short-name alias of a long name, and DOS wildcards.
// Nothing here touches the disk; Machine turns the parsed paths into host paths.
//
// Guarantees: a parsed path is absolute (drive letter or \\server\share), uses backslashes only, has no "." or
// ".." components, and no ".." ever climbs above its drive root or share: "C:\a\..\..\b" is "C:\b", as Windows
// makes it. Forbidden characters (< > " | ? * and control characters, ':' anywhere but after the drive letter)
// are rejected.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

namespace platform::kernel {

// Win32 error codes of the file and path functions, beyond those of WinTypes.h.
inline constexpr LONG ERROR_INVALID_DRIVE = 15;
inline constexpr LONG ERROR_NOT_READY = 21;
inline constexpr LONG ERROR_BAD_NETPATH = 53;
inline constexpr LONG ERROR_FILE_EXISTS = 80;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_DIR_NOT_EMPTY = 145;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;

// True for a name that is already a valid 8.3 name: one to eight characters, optionally a dot and one to three
// more, all from A-Z a-z 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { } ~. Letter case does not matter (the file
// system keeps it), so "readme.txt" is valid and is its own short name.
bool IsValidShortName(std::string_view name);

// The short alias of a name. A valid 8.3 name is its own alias. Any other name gets
//     BASE~HH.EXT
// where BASE is the first five characters of the name before its last dot, with blanks and dots dropped,
// letters upper-cased and characters that 8.3 names cannot hold (+ , ; = [ ] and everything outside ASCII)
// turned into '_' ("_" when nothing is left); HH are two characters 0-9A-Z of a hash (32-bit FNV-1a) of the
// upper-cased whole name; EXT is the first three characters after the last dot, cleaned the same way (no dot
// when there are none). "Program Files" gives "PROGR~xx", "Catalogue32.exe" "CATAL~xx.EXE".
// The alias depends on the name alone, so nothing is stored, and it is the same whatever the name's case.
// Two long names in one directory can share an alias (one chance in 1296 when their first five characters
// agree); a lookup by alias then finds the first of them in sorted order.
std::string ShortNameFor(std::string_view longName);

// A character that no Windows path may hold: < > " | ? * and the controls 0x01-0x1F. (':' is checked by
// position.)
bool IsForbiddenPathChar(char c);

// DOS wildcard matching of a file name, without regard to case: '*' any run of characters, '?' one character
// (or none at the end of the name or before its dot), "*.*" everything (names without a dot too), a pattern
// ending in '.' the names without an extension.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
bool HasWildcards(std::string_view text);

// A full Windows path, split.
struct WindowsPath {
  char drive = 0;      // 'A'..'Z'; 0 for a network path
  std::string server;  // network path: \\server\share
  std::string share;
  std::vector<std::string> components;  // below the root; never "." or ".."
  bool trailingSeparator = false;       // the text ended in a backslash (kept by ToString)

  bool IsUnc() const { return drive == 0; }
  // "C:\a\b", "C:\" for a root, "\\server\share\a".
  std::string ToString() const;
  // The root: "C:\" or "\\server\share\".
  std::string Root() const;
};

// The current drive and the current directory of every drive, as a Windows process keeps them. A drive never
// made current has its root as current directory.
class CurrentDirectories {
 public:
  char Drive() const { return drive_; }
  void SetDrive(char letter);
  // Full path of the current directory of a drive ("C:\windows"), without a trailing backslash except a root.
  std::string DirOf(char letter) const;
  // Records path (a full path of a drive) as the current directory of its drive.
  void SetDirOf(const WindowsPath& path);

 private:
  char drive_ = 'C';
  std::array<std::string, 26> dirs_{};
};

// Turns text into a full path the way GetFullPathNameA and OpenFile's parse-only style do: '/' counts as '\',
// repeated separators collapse, a relative path starts at the current directory of its drive ("D:x" of drive
// D, "x" of the current drive), "\x" at the root of the current drive; "." and ".." are taken lexically; trailing
// dots and blanks of a component are dropped. On failure returns nothing and sets error: ERROR_INVALID_NAME for a
// forbidden character, an empty text, a device path (\\?\, \\.\) or a network path without a share.
std::optional<WindowsPath> ParseFullPath(std::string_view text, const CurrentDirectories& cwd, LONG& error);

// True for a text that starts with two separators (a network path, whatever follows).
bool IsUncText(std::string_view text);

// Copies text into a Windows buffer: when it fits with its NUL, copies and returns its length; otherwise copies
// nothing and returns the size needed, NUL included. A null buffer counts as size 0.
DWORD CopyToBuffer(std::string_view text, char* buffer, DWORD size);

}  // namespace platform::kernel
