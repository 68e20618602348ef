// Path tests used throughout the installer: whether a text names an existing file or directory, whether a typed
// destination is a usable full path, and the trailing backslash every directory text carries.
#pragma once

#include <string>
#include <string_view>

namespace common { struct Setup; }

namespace ui {

// The normalised full path of strPath, ending in a backslash, or an empty text when the path is not usable (it
// names a file, is no full path with a drive letter or network root, cannot be parsed or entered, or its drive
// could not be made ready). With fShowMessage the user is told why in the "Invalid Directory Name" box.
std::string ValidatePath(common::Setup& setup, std::string_view strPath, bool fShowMessage);

// The path, without one trailing backslash, can be opened for reading: it names an existing file.
bool fFileExists(common::Setup& setup, std::string_view strPathName);

// A listing of the path + "*.*" that includes directories finds a name: in effect, the directory exists.
bool fDirExists(common::Setup& setup, std::string_view strPathName);

// Removes trailing blanks and appends "\" unless the text then ends in one; an empty text becomes "\".
void AddBackslash(std::string& strPathName);

}  // namespace ui
