/*
 * Builds a path one level at a time and, through MakePath, repeats the attempt for as long as it
 * fails and the user wants to go on. A retry starts again at the first level, but levels made
 * earlier can now be entered, so they are neither made nor logged twice. Run-time errors of the
 * directory calls end here as results.
 */
#include "install/Directories.h"

#include <string>

#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "install/InstallForms.h"
#include "platform/base/RuntimeError.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/MessageBox.h"

namespace install {

namespace {

namespace tk = platform::toolkit;
using platform::RuntimeError;

constexpr int kCannotCreateDirectory = 407;

// Entering the directory is the test that it exists: a level that cannot be entered counts as missing.
bool fEnterDirectory(common::Setup& setup, const std::string& strDir) {
  try {
    setup.files.ChDir(strDir);
    return true;
  } catch (const RuntimeError&) {
    return false;
  }
}

bool fCreateLevel(common::Setup& setup, const std::string& strLevel) {
  // The action is opened before the directory is made, and both ways out close it: a commit on
  // success, an abort after the error is logged.
  common::NewLogAction(setup, "CreateDir", common::Q(strLevel));
  try {
    setup.files.MkDir(strLevel);
  } catch (const RuntimeError&) {
    common::WriteLogError(setup, common::LoadMessageText(kCannotCreateDirectory) + " " + strLevel);
    common::AbortLogAction(setup);
    return false;
  }
  common::CommitLogAction(setup);
  return true;
}

}  // namespace

bool CreateDirectories(common::Setup& setup, std::string_view strDir) {
  std::string strPath(strDir);
  // Only text in front of a backslash counts as a level, so the last directory needs one behind
  // it.
  if (strPath.empty() || strPath.back() != '\\') strPath += '\\';

  std::string strOldDir;
  try {
    strOldDir = setup.files.CurDir();
  } catch (const RuntimeError&) {
  }

  // Every prefix up to a backslash after the first one: the drive root (or whatever precedes the first
  // backslash) is never looked at.
  bool fResult = true;
  std::size_t pos = strPath.find('\\');
  while (pos != std::string::npos) {
    pos = strPath.find('\\', pos + 1);
    if (pos == std::string::npos) break;
    const std::string strLevel = strPath.substr(0, pos);
    if (fEnterDirectory(setup, strLevel)) continue;
    if (!fCreateLevel(setup, strLevel)) {
      // Leaves the loop rather than the function, so that the current directory is put back after
      // a failure too.
      fResult = false;
      break;
    }
  }

  try {
    setup.files.ChDir(strOldDir);
  } catch (const RuntimeError&) {
  }
  return fResult;
}

bool MakePath(common::Setup& setup, std::string_view strDir, bool fAllowIgnore) {
  // The second button is Retry in the three-button box but Cancel in the two-button one.
  const int intStyle =
      tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2 + (fAllowIgnore ? tk::MB_ABORTRETRYIGNORE : tk::MB_RETRYCANCEL);
  while (!CreateDirectories(setup, strDir)) {
    const std::string strText = common::LoadMessageText(kCannotCreateDirectory) + common::LF + std::string(strDir);
    switch (common::ShowErrorMessage(setup, strText, intStyle, setup.strMessageCaption)) {
      case tk::IDCANCEL:
      case tk::IDABORT:
        common::QuitSetup(setup, setup.installForms->frmCopy, common::kExitUserAborted);
        break;
      case tk::IDIGNORE:
        return false;
      default:  // Retry
        break;
    }
  }
  return true;
}

}  // namespace install
