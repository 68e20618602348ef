// Reading Windows profile files (.ini, SETUP.LST) the way GetPrivateProfileStringA does.
//
// Rules, as Windows applies them:
// - section and key names compare without case; the first matching section wins, and later sections of the
//   same name are not merged into it (their keys are unreachable), the first matching key in it wins;
// - a line whose first non-blank character is ';' is a comment; a value is trimmed of blanks and tabs and one
//   pair of enclosing double or single quotes is removed;
// - a line in a section without '=' is no key for a lookup but is listed by a key listing (lpKeyName null);
// - lpAppName null lists all section names (in file order, a repeated one as often as it stands), lpKeyName null
//   all key lines of the section, each NUL-terminated, followed by a final NUL (an empty list is two NULs);
// - a missing file, section or key gives lpDefault (null = ""), with its trailing blanks trimmed.
// The file is Windows-1252 on disk; the buffer receives UTF-8, and sizes and counts are bytes of that buffer.
// A cut never splits a UTF-8 character: it then stops before it, one to three bytes short of the limit.
//
// A file is indexed once by path and re-indexed when its device, inode, size or modification time (with
// nanoseconds) changes. The index keeps where each section header and key line stands (a hash of its folded
// name, its offset and length: about 15 bytes a line, whatever the text), and a value is read back from the file
// when asked for; so walking File1..FileN of a section costs O(N) overall and memory does not follow the text.
// Listings read the file again. A few files are kept, each with its descriptor open; a file of 4 GiB or more
// is not read (missing). One thread at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/WinTypes.h"

namespace platform::kernel {

class ProfileCache {
 public:
  ProfileCache();
  // With another hash of folded names than the real one, so that names can be made to collide (a test does).
  using NameHash = std::uint32_t (*)(std::string_view folded, std::uint32_t seed);
  explicit ProfileCache(NameHash hash);
  ~ProfileCache();
  ProfileCache(const ProfileCache&) = delete;
  ProfileCache& operator=(const ProfileCache&) = delete;

  // Copies into lpReturnedString (nSize bytes) and returns the number of bytes copied, without the final NUL.
  // A value that does not fit is cut to nSize-1 bytes and nSize-1 is returned; a list that does not fit is cut
  // to nSize-2 bytes followed by two NULs and nSize-2 is returned. nSize 0 or a null buffer returns 0.
  // status: the file's status when the caller has just looked at it (it saves the cache a look of its own).
  DWORD GetPrivateProfileStringA(const std::filesystem::path& hostFile, const char* lpAppName, const char* lpKeyName,
                                 const char* lpDefault, char* lpReturnedString, DWORD nSize,
                                 const struct stat* status = nullptr);

  // The value of the key, or nothing when the file, section or key is missing.
  std::optional<std::string> Lookup(const std::filesystem::path& hostFile, std::string_view section,
                                    std::string_view key);
  // Names of the sections and of the keys of a section, in file order (empty when missing).
  std::vector<std::string> SectionNames(const std::filesystem::path& hostFile);
  std::vector<std::string> KeyNames(const std::filesystem::path& hostFile, std::string_view section);

  // Forgets every indexed file and closes it (after the program writes one through another route, for instance).
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::kernel
