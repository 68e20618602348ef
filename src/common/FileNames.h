// The forms of a file name: the short (8.3) and long forms of an existing path, the name part, and the form a path
// takes inside a command line.
#pragma once

#include <string>
#include <string_view>

namespace common {

struct Setup;

// The short form of an existing path; platform::RuntimeError 53 (file not found) when the system cannot give it.
std::string GetShortPath(Setup& setup, std::string_view strLongPath);
// The long form of an existing path, through the support library; error 53 likewise.
std::string GetLongPath(Setup& setup, std::string_view strShortPath);
// The text after the last backslash or colon ("C:\A\B.DLL" -> "B.DLL", "A:B" -> "B").
std::string GetFileNamePart(std::string_view strPath);

// The text in double quotes when it holds a blank or a comma (so a command line keeps it one argument), else as is.
std::string QuoteIfNeeded(std::string_view strText);

}  // namespace common
