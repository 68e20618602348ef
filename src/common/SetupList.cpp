/*
 * Turns numbered "File" entries of the setup information file into typed, checked fields.
 * ReadProfileValue fetches a line, plain comma searches delimit disk and split mark, GetFileField
 * reads the two names, and FieldCursor walks the rest. Two readers share these helpers:
 * ParseFileEntry ends the installation on a line it rejects, while PeekFileLine just yields
 * nothing. ParseFileEntry has to see a section's lines in order, because
 * setup.setupList.strSplitName carries an open split file from one call to the next. Name fields
 * are addressed by 1-based positions, FieldCursor by 0-based ones, so the handover between them
 * converts.
 */
#include "common/SetupList.h"

#include <array>

#include "common/DirMacros.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/toolkit/MessageBox.h"

namespace common {

namespace {

using platform::text::EqualsNoCase;
using platform::text::FindNoCase;

constexpr std::string_view kSharedMark = "$(Shared)";
constexpr std::string_view kSystemFileMacro = "$(WinSysPathSysFile)";
constexpr int kMsgSection = 426;      // "Section:  "
constexpr int kMsgInvalidLine = 427;  // "Invalid line in setup information file!"

// The character at a 1-based position, or NUL past the end (no line read from the file holds a NUL).
char CharAt(std::string_view strLine, int intPos) {
  // The lower bound is tested before the cast, as a zero or negative position would become a huge
  // unsigned index. The NUL past the end matches no separator, so callers can test for a comma or
  // quote without a length check.
  return intPos >= 1 && static_cast<std::size_t>(intPos) <= strLine.size()
             ? strLine[static_cast<std::size_t>(intPos - 1)]
             : '\0';
}

// Stops at the end of the line by itself, since CharAt gives NUL there. Tabs are not skipped.
void SkipBlanks(std::string_view strLine, int& intPos) {
  while (CharAt(strLine, intPos) == ' ') ++intPos;
}

// The invalid-line report; the installation ends here.
[[noreturn]] void ReportInvalidLine(Setup& setup, std::string_view strSection, std::string_view strLine) {
  std::string strMsg = setup.strSetupListPath;
  strMsg += LFLF;
  strMsg += LoadMessageText(kMsgInvalidLine);
  strMsg += LFLF;
  strMsg += LoadMessageText(kMsgSection);
  strMsg += strSection;
  strMsg += LF;
  strMsg += strLine;
  ShowErrorMessage(setup, strMsg, platform::toolkit::MB_OK | platform::toolkit::MB_ICONSTOP, setup.strSetupCaption);
  common::QuitSetup(setup, *setup.windows.frmConductor, common::kExitFatal);
  // A fatal quit never returns; should it ever, the run must still end rather than use the line.
  throw common::SetupExit(common::kExitFatal);
}

// Walks the comma-separated fields after the name fields of a line. Positions are 0-based here.
class FieldCursor {
 public:
  // Keeps a view, not a copy, so the line's text must outlive the cursor.
  FieldCursor(std::string_view strLine, std::size_t start) : line_(strLine), pos_(start) {}

  // The raw text up to the next comma, moving past that comma; nothing when no comma follows.
  bool NextToComma(std::string_view& strField) {
    if (pos_ > line_.size()) return false;
    const std::size_t comma = line_.find(',', pos_);
    // A failed call leaves both the position and strField untouched; the size field relies on this
    // to fall back to Rest().
    if (comma == std::string_view::npos) return false;
    strField = line_.substr(pos_, comma - pos_);
    // Two adjacent commas thus yield an empty field and true, which differs from a missing field.
    pos_ = comma + 1;
    return true;
  }
  // The rest of the line from the current position.
  std::string_view Rest() const { return pos_ <= line_.size() ? line_.substr(pos_) : std::string_view{}; }

 private:
  std::string_view line_;
  std::size_t pos_;
};

}  // namespace

std::string ReadProfileValue(Setup& setup, std::string_view strFile, std::string_view strSection,
                             std::string_view strKey) {
  std::array<char, 255> buffer{};
  // A string_view need not end in NUL, so the names are copied to strings before c_str() is passed
  // on.
  const std::string section(strSection);
  const std::string key(strKey);
  const std::string file(strFile);
  // The empty default makes a missing key look the same as an empty value: both give a count of 0.
  const platform::DWORD lngCount = setup.machine.GetPrivateProfileStringA(
      section.c_str(), key.c_str(), "", buffer.data(), static_cast<platform::DWORD>(buffer.size()), file.c_str());
  if (lngCount == 0) return {};
  const std::string strValue = common::StripNull(std::string_view(buffer.data(), buffer.size()));
  return std::string(platform::text::TrimTrailingBlanks(strValue));
}

bool ParseFileEntry(Setup& setup, std::string_view strSection, std::int16_t intLineNum, FileEntry& fileEntry) {
  // The record is reused from line to line, so the flags are cleared before any return; otherwise
  // a continuation piece would inherit them.
  fileEntry.fShared = false;
  fileEntry.fSystem = false;

  const std::string strLine =
      ReadProfileValue(setup, setup.strSetupListPath, strSection, "File" + std::to_string(intLineNum));
  if (strLine.empty()) return false;
  // ReportInvalidLine does not return, so each check below may assume that the earlier ones
  // passed.
  const auto invalid = [&]() { ReportInvalidLine(setup, strSection, strLine); };

  // Disk and split fields.
  const std::size_t comma1 = strLine.find(',');
  if (comma1 == std::string::npos) invalid();
  fileEntry.intDisk = platform::runtime::CIntText(std::string_view(strLine).substr(0, comma1));
  if (fileEntry.intDisk < 1) invalid();
  const std::size_t comma2 = strLine.find(',', comma1 + 1);
  if (comma2 == std::string::npos) invalid();
  // Whatever stands between the two commas marks a split file, even a single blank; "1,,a.dll" is
  // unsplit.
  fileEntry.fSplit = comma2 > comma1 + 1;

  // Source and destination names.
  bool fErr = false;
  // Converts the comma's 0-based index to the 1-based position after it: in "1,,a.dll,a.dll,"
  // comma2 is 2, so intPos is 4, the "a".
  std::int16_t intPos = static_cast<std::int16_t>(comma2 + 2);
  fileEntry.strSrcName = GetFileField(strLine, intPos, fErr);
  if (fErr || fIsUNCPath(fileEntry.strSrcName)) invalid();
  // Steps over the comma after the source name. If the line ended there, the position lies beyond
  // the text and the next GetFileField reports an empty field.
  ++intPos;
  fileEntry.strDestName = GetFileField(strLine, intPos, fErr);
  if (fErr || fIsUNCPath(fileEntry.strDestName)) invalid();

  // GetFileField stops on a comma when more fields follow, or past the end of the line for a
  // continuation piece.
  const bool fFullLine = CharAt(strLine, intPos) == ',';
  if (fFullLine) {
    ++intPos;
  } else {
    if (setup.setupList.strSplitName.empty()) invalid();  // a continuation piece without a split file open
    fileEntry.strDestDir.clear();
  }

  // The pieces of a split file all carry its destination name; only the last lacks the split mark.
  if (fileEntry.fSplit) {
    // The first split line opens the file by storing its name. This comes after the continuation
    // check above, so a four-field line cannot open one itself.
    if (setup.setupList.strSplitName.empty()) {
      setup.setupList.strSplitName = fileEntry.strDestName;
    } else if (!EqualsNoCase(setup.setupList.strSplitName, fileEntry.strDestName)) {
      invalid();
    }
  } else {
    // A line without the mark closes an open split file and must still carry its name. With none
    // open, it is an ordinary whole file.
    if (!setup.setupList.strSplitName.empty() && !EqualsNoCase(setup.setupList.strSplitName, fileEntry.strDestName))
      invalid();
    setup.setupList.strSplitName.clear();
  }

  if (!fFullLine) return true;

  // intPos is already past the comma, so subtracting 1 gives the same character as a 0-based
  // index.
  FieldCursor cursor(strLine, static_cast<std::size_t>(intPos - 1));
  std::string_view strField;

  // Directory.
  if (!cursor.NextToComma(strField)) invalid();
  // The macro is looked for in the field as written, before expansion, and the result is needed by
  // the shared check below.
  if (FindNoCase(strField, kSystemFileMacro) != std::string_view::npos) fileEntry.fSystem = true;
  fileEntry.strDestDir = common::ValidatePath(setup, ExpandDirMacro(setup, strField), false);
  if (fileEntry.strDestDir.empty() || fIsUNCPath(fileEntry.strDestDir)) invalid();

  // Registration, as written.
  if (!cursor.NextToComma(strField)) invalid();
  fileEntry.strRegister = std::string(strField);

  // Shared; a system file is never reference-counted as a shared one.
  if (!cursor.NextToComma(strField)) invalid();
  if (strField.empty()) {
    fileEntry.fShared = false;
  } else if (EqualsNoCase(strField, kSharedMark)) {
    if (fileEntry.fSystem) invalid();
    fileEntry.fShared = true;
  } else {
    invalid();
  }

  // Date.
  if (!cursor.NextToComma(strField)) invalid();
  // ParseDate itself checks for nothing but the slashes, so text that is no date has to be stopped
  // here.
  if (!platform::runtime::IsDate(strField)) invalid();
  fileEntry.varDate = ParseDate(strField);

  // Size, then the optional version after it.
  const bool fVersionFollows = cursor.NextToComma(strField);
  if (!fVersionFollows) strField = cursor.Rest();
  fileEntry.lngSize = platform::runtime::CLngText(strField);
  if (fileEntry.lngSize < 0) invalid();

  if (fVersionFollows) {
    common::ParseVersionString(cursor.Rest(), fileEntry.Version);
  } else {
    fileEntry.Version.intMajor = common::kNoVersion;
  }
  return true;
}

// An empty result has two meanings: with fEnd set there are no more lines, with fEnd clear this
// line is to be passed over. strSplitName is neither read nor changed, so looking ahead does not
// disturb ParseFileEntry.
std::optional<FileLinePeek> PeekFileLine(Setup& setup, std::string_view strSection, std::int16_t intLineNum,
                                         bool& fEnd) {
  fEnd = false;
  try {
    const std::string strLine =
        ReadProfileValue(setup, setup.strSetupListPath, strSection, "File" + std::to_string(intLineNum));
    if (strLine.empty()) {
      fEnd = true;
      return std::nullopt;
    }
    FileLinePeek peek;
    const std::size_t comma1 = strLine.find(',');
    if (comma1 == std::string::npos) return std::nullopt;
    const std::size_t comma2 = strLine.find(',', comma1 + 1);
    if (comma2 == std::string::npos || comma2 > comma1 + 1) return std::nullopt;  // a split file
    peek.intDisk = platform::runtime::CIntText(std::string_view(strLine).substr(0, comma1));
    bool fErr = false;
    std::int16_t intPos = static_cast<std::int16_t>(comma2 + 2);
    peek.strSrcName = GetFileField(strLine, intPos, fErr);
    if (fErr || fIsUNCPath(peek.strSrcName)) return std::nullopt;
    ++intPos;
    peek.strDestName = GetFileField(strLine, intPos, fErr);
    if (fErr || fIsUNCPath(peek.strDestName) || CharAt(strLine, intPos) != ',') return std::nullopt;
    // Here intPos is still on the comma; its 1-based position equals the 0-based index of the
    // character after it, so nothing is subtracted.
    FieldCursor cursor(strLine, static_cast<std::size_t>(intPos));
    std::string_view strField;
    if (!cursor.NextToComma(strField)) return std::nullopt;
    peek.strDestDir = ExpandDirMacro(setup, strField);
    if (peek.strDestDir.empty() || fIsUNCPath(peek.strDestDir)) return std::nullopt;
    // These fields need only be present; their contents are not looked at.
    for (int intField = 0; intField < 3; ++intField) {  // registration, shared, date
      if (!cursor.NextToComma(strField)) return std::nullopt;
    }
    if (!cursor.NextToComma(strField)) strField = cursor.Rest();
    peek.lngSize = platform::runtime::CLngText(strField);
    if (peek.intDisk < 1 || peek.lngSize < 0) return std::nullopt;
    return peek;
  } catch (const platform::RuntimeError&) {
    return std::nullopt;
  }
}

std::string GetFileField(std::string_view strLine, std::int16_t& intPos, bool& fErr) {
  int pos = intPos;
  SkipBlanks(strLine, pos);

  std::string_view strField;
  if (CharAt(strLine, pos) != '"') {
    const std::size_t start = static_cast<std::size_t>(std::max(pos, 1) - 1);
    const std::size_t comma = start < strLine.size() ? strLine.find(',', start) : std::string_view::npos;
    const std::size_t end = comma == std::string_view::npos ? strLine.size() : comma;
    strField = start < end ? strLine.substr(start, end - start) : std::string_view{};
    // Turns the 0-based end into the 1-based position of the comma, or one past the end of the
    // line: "ab,c" read from 1 gives 3.
    pos = static_cast<int>(end) + 1;
  } else {
    const std::size_t open = static_cast<std::size_t>(pos - 1);
    // The next quote closes the field; there is no escape for a quote inside a name.
    const std::size_t close = strLine.find('"', open + 1);
    if (close == std::string_view::npos) {
      fErr = true;
      intPos = static_cast<std::int16_t>(pos);
      return {};
    }
    strField = strLine.substr(open + 1, close - open - 1);
    // One step converts to 1-based, the other passes the quote. For "a,b" in quotes followed by a
    // blank and a comma, close is 4, pos becomes 6, and skipping the blank leaves it on the comma
    // at 7.
    pos = static_cast<int>(close) + 2;
    SkipBlanks(strLine, pos);
    const char next = CharAt(strLine, pos);
    if (next != ',' && next != '\0') {
      fErr = true;
      intPos = static_cast<std::int16_t>(pos);
      return {};
    }
  }
  intPos = static_cast<std::int16_t>(pos);

  // Blanks inside the quotes are trimmed too, so a quoted blank is an empty field and an error.
  strField = platform::text::TrimBlanks(strField);
  if (strField.empty()) {
    fErr = true;
    return {};
  }
  // Success clears the flag, so one fErr can serve several calls without being reset.
  fErr = false;
  return std::string(strField);
}

platform::runtime::Date ParseDate(std::string_view strDate) {
  const std::size_t slash1 = strDate.find('/');
  // A missing first slash is passed on as npos, so the single test below covers both.
  const std::size_t slash2 = slash1 == std::string_view::npos ? slash1 : strDate.find('/', slash1 + 1);
  if (slash2 == std::string_view::npos) throw platform::RuntimeError(platform::errTypeMismatch);

  const int intMonth = platform::runtime::CIntText(strDate.substr(0, slash1));
  const int intDay = platform::runtime::CIntText(strDate.substr(slash1 + 1, slash2 - slash1 - 1));
  // "6/15/98" gives month 6, day 15 and year 98, which becomes 1998; "1/2/05" becomes 1905.
  int intYear = platform::runtime::CIntText(strDate.substr(slash2 + 1));
  if (intYear < 100) intYear += 1900;
  return platform::runtime::DateSerial(intYear, intMonth, intDay);
}

bool fIsUNCPath(std::string_view strPath) {
  const auto isSlash = [](char c) { return c == '\\' || c == '/'; };
  // Counting empty text as a match lets callers reject it with the same test, and keeps the
  // indexing below in range.
  if (strPath.empty()) return true;
  if (strPath.size() == 1) return isSlash(strPath[0]);
  return isSlash(strPath[0]) && isSlash(strPath[1]);
}

}  // namespace common
