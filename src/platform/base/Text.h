// Texts of the Windows world: Windows-1252 (the ANSI code page) and UTF-16 to and from our UTF-8,
// and the case-insensitive comparison Windows applies to names (ASCII and Latin-1 letters fold).
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined map to U+0081 etc., as Windows does.
std::string AnsiToUtf8(std::string_view ansi);
// UTF-8 to Windows-1252; characters the code page cannot hold become '?'. Malformed UTF-8 bytes are taken
// as Windows-1252 bytes themselves, so no input is lost.
std::string Utf8ToAnsi(std::string_view utf8);
// Number of ANSI characters the UTF-8 text occupies (one per code point).
std::size_t AnsiLength(std::string_view utf8);

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Upper and lower case of ASCII and Latin-1 letters; every other character is kept.
std::string ToUpper(std::string_view utf8);
std::string ToLower(std::string_view utf8);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Negative, zero or positive, comparing the case-folded texts code point by code point.
int CompareNoCase(std::string_view a, std::string_view b);
// Position of needle in haystack ignoring case, or npos.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// Leading and trailing blanks (the character ' ' only, as the run time's trims do).
std::string_view TrimBlanks(std::string_view s);
std::string_view TrimLeadingBlanks(std::string_view s);
std::string_view TrimTrailingBlanks(std::string_view s);

}  // namespace platform::text
