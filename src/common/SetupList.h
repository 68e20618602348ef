// The setup information file SETUP.LST: reading single keys of it, and turning one file line of a file section
// into a FileEntry with every field validated. A line that breaks the rules ends the installation with the
// invalid-line report; the file sections are written by the distribution's author, so there is nothing the user
// could correct here.
//
// A file line is: disk, split, source, destination, directory, registration, shared, date, size[, version].
// The continuation pieces of a file split across disks have only the first four fields. Positions in the texts
// below count bytes of the UTF-8 text; every separator the rules look for is ASCII, so the fields come out the same
// as when counting ANSI characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Versions.h"
#include "platform/runtime/Convert.h"

namespace common {

struct Setup;

// One parsed file line. The caller keeps one record for a whole section: a continuation line leaves the fields
// from strRegister on as the line before set them.
struct FileEntry {
  std::int16_t intDisk = 0;
  bool fSplit = false;
  std::string strSrcName;
  std::string strDestName;
  std::string strDestDir;  // a full path ending in a backslash; empty on a continuation line
  std::string strRegister;
  bool fShared = false;
  bool fSystem = false;
  platform::runtime::Date varDate;
  std::int32_t lngSize = 0;
  common::VersionInfo Version{};
};

// The value of a key, or empty when the key (or the file, or the section) is missing or the value is empty.
// Trailing blanks are dropped, leading ones kept; a value longer than the 255-byte buffer holds comes back cut.
std::string ReadProfileValue(Setup& setup, std::string_view strFile, std::string_view strSection,
                             std::string_view strKey);

// Parses the key "File<intLineNum>" of the section into fileEntry. False when the key is missing or empty (the
// end of the section). An invalid line does not return: the invalid-line report is shown and the installation
// ends with exit code 5. A date field that the run time takes for a date but that lacks its two "/" raises
// run-time error 13 to the caller. Keeps setup.setupList.strSplitName across calls.
bool ParseFileEntry(Setup& setup, std::string_view strSection, std::int16_t intLineNum, FileEntry& fileEntry);

// What a file line ahead of the current one names, for copying it ahead: the fields of a whole line of a file
// that is not split, read as ParseFileEntry reads them but without its checks of the later fields. Nothing for
// any other line, and nothing is ever reported or changed here (the line is parsed and judged at its turn);
// fEnd is set when the key is missing or empty.
struct FileLinePeek {
  std::int16_t intDisk = 0;
  std::string strSrcName;
  std::string strDestName;
  std::string strDestDir;  // as the macros give it, not validated
  std::int32_t lngSize = 0;
};
std::optional<FileLinePeek> PeekFileLine(Setup& setup, std::string_view strSection, std::int16_t intLineNum,
                                         bool& fEnd);

// One name field of a file line, starting at the 1-based intPos: blanks around it dropped, optionally enclosed
// in double quotes (then it may hold commas). On return intPos is the position after the field: its ending comma,
// or one past the end of the line. fErr is set, and empty returned, for an unterminated quote, text between the
// closing quote and the next comma, or an empty field.
std::string GetFileField(std::string_view strLine, std::int16_t& intPos, bool& fErr);

// A month/day/year date; a year below 100 is in the 1900s; out-of-range months and days roll over.
// Raises run-time error 13 when either "/" is missing.
platform::runtime::Date ParseDate(std::string_view strDate);

// True when the text begins with two slash characters in any combination ("\\", "//", "\/", "/\"). A text of a
// single slash, and the empty text, count as well.
bool fIsUNCPath(std::string_view strPath);

}  // namespace common
