// Start-up: the Windows directories, the command line of the first stage, the temporary copy directory, the drive
// test and the platform tests. Nothing here changes the machine except the probe file of fDirWritable, which is
// removed again at once.
#include "driver/Startup.h"

#include <vector>

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/SetupList.h"
#include "common/WindowHelpers.h"
#include "install/DiskSpace.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/MessageBox.h"
#include "ui/ConductorForm.h"
#include "ui/Forms.h"

namespace driver {

namespace {

using platform::RuntimeError;
using platform::text::TrimBlanks;

// The size of the buffer the directory calls are given.
constexpr unsigned kDirBufferSize = 255;

// Quit.cpp spells out the same name when it deletes the transfer file from strTempCopyDir, so a
// change here has to be made there too.
const char* const kTempCopyName = "QLXFER.TMP";

// The buffer filled by one of the directory calls, as a directory text with its backslash.
std::string DirectoryFromBuffer(const std::vector<char>& buffer, unsigned uResult) {
  // Windows answers 0 when the call failed; the caller then gets an empty text instead of a
  // directory.
  if (uResult == 0) return {};
  // The text ends at its first null, not at uResult, which is why both callers fill the buffer
  // with nulls beforehand.
  std::string strDir = common::StripNull(std::string_view(buffer.data(), buffer.size()));
  common::AddBackslash(strDir);
  return strDir;
}

}  // namespace

std::string GetWindowsDir(common::Setup& setup) {
  std::vector<char> buffer(kDirBufferSize, '\0');
  const unsigned uResult = setup.machine.GetWindowsDirectoryA(buffer.data(), kDirBufferSize);
  return DirectoryFromBuffer(buffer, uResult);
}

std::string GetWindowsSysDir(common::Setup& setup) {
  std::vector<char> buffer(kDirBufferSize, '\0');
  const unsigned uResult = setup.machine.GetSystemDirectoryA(buffer.data(), kDirBufferSize);
  return DirectoryFromBuffer(buffer, uResult);
}

// Tests by really creating a file, and answers true only when Open came back without a run-time
// error. A file that already has the probe's name is overwritten and deleted.
bool fDirWritable(common::Setup& setup, std::string directory) {
  common::AddBackslash(directory);
  const std::string strProbe = directory + kTempCopyName;
  bool fWritable = false;
  int intFile = 0;
  try {
    intFile = setup.files.FreeFile();
    setup.files.Open(strProbe, platform::runtime::OpenMode::Output, intFile);
    fWritable = true;
  } catch (const RuntimeError&) {
  }
  // The probe is closed before Kill, so that it is not still open when it is deleted. The number
  // is 0 only when FreeFile itself failed.
  if (intFile > 0) setup.files.Close(intFile);
  try {
    setup.files.Kill(strProbe);
  } catch (const RuntimeError&) {
  }
  return fWritable;
}

// Cuts the next token off the front of strText, so repeated calls walk through the line. An
// unquoted token stops before a blank, "-", "/" or double quote, and that character stays in the
// text: from a-b comes a, and the next call meets -b, finds an empty token and sets fError. This
// is why JoinCommandLine quotes such arguments. An empty token, even a quoted one, is an error.
std::string GetCommandToken(std::string& strText, bool& fError) {
  strText = std::string(TrimBlanks(strText));
  std::string strToken;
  if (strText.empty() || strText[0] != '"') {
    const std::size_t pos = strText.find_first_of(" -/\"");
    if (pos == std::string::npos) {
      strToken = strText;
      strText.clear();
    } else {
      strToken = strText.substr(0, pos);
      strText.erase(0, pos);
    }
  } else {
    const std::size_t close = strText.find('"', 1);
    if (close == std::string::npos) {
      fError = true;
      return {};
    }
    // For "C:\My Dir" X the closing quote is at 10: nine characters are taken from 1, and eleven
    // are erased, both quotes included.
    strToken = strText.substr(1, close - 1);
    strText.erase(0, close + 1);
  }
  strToken = std::string(TrimBlanks(strToken));
  if (strToken.empty()) {
    fError = true;
    return {};
  }
  fError = false;
  strText = std::string(TrimBlanks(strText));
  return strToken;
}

// Expects exactly three tokens, in the order media directory, log file, removal program. It
// returns only when they are valid: a quit with kExitFatal asks no confirmation and throws
// SetupExit.
void ParseCommandLine(common::Setup& setup, std::string_view strCommandLine, std::string& strMediaDir,
                      std::string& strLogFile, std::string& strRemovalExe) {
  constexpr int kStyle = platform::toolkit::MB_OK + platform::toolkit::MB_ICONEXCLAMATION;
  strMediaDir.clear();
  strLogFile.clear();
  std::string strText(TrimBlanks(strCommandLine));
  bool fError = false;
  bool fValid = false;
  // Runs once; a break leads to the general message 452 below, while a missing file gets its own
  // message first.
  do {
    strMediaDir = GetCommandToken(strText, fError);
    if (fError) break;
    strLogFile = GetCommandToken(strText, fError);
    if (fError) break;
    strRemovalExe = GetCommandToken(strText, fError);
    if (fError) break;

    if (!common::fFileExists(setup, strLogFile)) {
      common::ShowErrorMessage(setup, common::LoadMessageText(451, strLogFile), kStyle, setup.strSetupCaption);
      common::QuitSetup(setup, setup.forms->frmConductor, common::kExitFatal);
    }
    if (!common::fFileExists(setup, strRemovalExe)) {
      common::ShowErrorMessage(setup, common::LoadMessageText(453, strRemovalExe), kStyle, setup.strSetupCaption);
      common::QuitSetup(setup, setup.forms->frmConductor, common::kExitFatal);
    }
    // Anything left after the third token makes the whole line invalid.
    fValid = TrimBlanks(strText).empty();
  } while (false);
  if (fValid) return;

  common::ShowErrorMessage(setup, common::LoadMessageText(452), kStyle, setup.strSetupCaption);
  common::QuitSetup(setup, setup.forms->frmConductor, common::kExitFatal);
}

// An empty strTempCopyDir afterwards means that no usable directory was found; the disk space
// table then stays empty as well.
void InitTempCopyDir(common::Setup& setup) {
  setup.diskSpace.strDriveLetters.clear();
  setup.diskSpace.DriveSpaceTable.clear();
  setup.diskSpace.lngBytesTotal = 0;

  setup.strTempCopyDir = platform::text::ToUpper(setup.machine.EnvironmentVariable("TMP").value_or(""));
  // TEMP counts only when TMP is unset or empty, not when the drive of TMP fails the check below.
  if (setup.strTempCopyDir.empty()) {
    setup.strTempCopyDir = platform::text::ToUpper(setup.machine.EnvironmentVariable("TEMP").value_or(""));
  }
  if (setup.strTempCopyDir.empty()) return;

  common::AddBackslash(setup.strTempCopyDir);
  if (!common::fCheckDrive(setup, setup.strTempCopyDir, common::LoadMessageText(447))) {
    setup.strTempCopyDir.clear();
    return;
  }
  // The text is in upper case by now, so c:\temp gives the key C in both the letter list and the
  // table.
  const char chDrive = setup.strTempCopyDir[0];
  const std::string strDrive(1, chDrive);
  setup.diskSpace.strDriveLetters = strDrive;
  common::DriveSpace& row = setup.diskSpace.DriveSpaceTable[chDrive];
  row.lngFree = install::GetDiskSpaceFree(setup, strDrive);
  row.lngAllocUnit = install::GetAllocUnit(setup, strDrive);
  row.lngNeeded = 0;
}

}  // namespace driver
