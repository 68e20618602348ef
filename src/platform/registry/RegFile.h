// The registry editor's silent import ("regedit /S FILE"): a registry file merged into the hives, giving the
// keys and values that Wine's regedit gives for the same file.
//
// Two formats are read: "REGEDIT4" files in the ANSI code page (Windows-1252) and "Windows Registry Editor
// Version 5.00" files in UTF-16LE with a byte-order mark; which one a file is goes by its bytes, the header line
// only has to be one of the two. A file whose first line is neither header merges nothing.
//
// Lines: "[ROOT\path]" opens (creating) a key, "[-ROOT\path]" deletes a key with everything below it; "@=" and
// "\"name\"=" set a value of the open key as "text", dword:, hex: or hex(TYPE):, and "=-" deletes it. Hex lists
// continue over lines ending in a backslash (blank and comment lines between are skipped); ";" starts a comment.
// In an ANSI file the bytes of hex(1), hex(2) and hex(7) are ANSI text and become UTF-16, NUL-terminated.
//
// Bad lines are skipped one by one, as regedit skips them: a value line that does not parse, a key outside the
// known roots (and every value line up to the next key line), an unknown notation. Every line is parsed whole
// before anything of it is stored, so no value is ever half set.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/registry/Registry.h"

namespace platform::registry {

struct RegFileMerge {
  bool recognised = false;        // the header was one of the two
  std::size_t linesRejected = 0;  // lines skipped as malformed or naming an unknown root
};

// Merges a registry file (its bytes as read from disk) into reg, through reg's current view.
RegFileMerge MergeRegFile(Registry& reg, std::string_view fileBytes);

}  // namespace platform::registry
