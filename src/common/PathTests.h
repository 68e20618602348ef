// Path tests used throughout the installer: whether a text names an existing file or directory, whether a typed
// destination is a usable full path, and the trailing backslash every directory text carries.
#pragma once

#include <string>
#include <string_view>

namespace common {

struct Setup;

// The normalised full path of strPath, ending in a backslash, or an empty text when the path is not usable (it
// names a file, is no full path with a drive letter or network root, cannot be parsed or entered, or its drive
// could not be made ready). With fShowMessage the user is told why in the "Invalid Directory Name" box.
std::string ValidatePath(Setup& setup, std::string_view strPath, bool fShowMessage);

// The path, without one trailing backslash, can be opened for reading: it names an existing file.
bool fFileExists(Setup& setup, std::string_view strPathName);

// A listing of the path + "*.*" that includes directories finds a name: in effect, the directory exists.
bool fDirExists(Setup& setup, std::string_view strPathName);

// Unless the text without its trailing blanks ends in "\", it becomes that text + "\" (an empty text becomes
// "\"); a text that already ends in a backslash is left as it is, blanks after it included.
void AddBackslash(std::string& strPathName);

}  // namespace common
