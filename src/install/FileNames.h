// The forms of a file name the copy needs: the short (8.3) and long forms of an existing path, and the name part.
#pragma once

#include <string>
#include <string_view>

namespace common {
struct Setup;
}

namespace install {

// The short form of an existing path; platform::RuntimeError 53 (file not found) when the system cannot give it.
std::string GetShortPath(common::Setup& setup, std::string_view strLongPath);
// The long form of an existing path, through the support library; error 53 likewise.
std::string GetLongPath(common::Setup& setup, std::string_view strShortPath);
// The text after the last backslash or colon ("C:\A\B.DLL" -> "B.DLL", "A:B" -> "B").
std::string GetFileNamePart(std::string_view strPath);

}  // namespace install
