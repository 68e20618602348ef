#include "common/PathTests.h"

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PlatformTests.h"
#include "common/Setup.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/MessageBox.h"

namespace common {
namespace {

using platform::RuntimeError;
namespace rt = platform::runtime;
namespace tk = platform::toolkit;

std::string WithoutTrailingBackslash(std::string_view strPath) {
  if (!strPath.empty() && strPath.back() == '\\') strPath.remove_suffix(1);
  return std::string(strPath);
}

// ChDir, with a failure answered as false rather than raised.
bool fChangeDir(Setup& setup, std::string_view strPath) {
  try {
    setup.files.ChDir(strPath);
    return true;
  } catch (const RuntimeError&) {
    return false;
  }
}

}  // namespace

void AddBackslash(std::string& strPathName) {
  const std::string_view trimmed = platform::text::TrimTrailingBlanks(strPathName);
  if (!trimmed.empty() && trimmed.back() == '\\') return;
  strPathName = std::string(trimmed) + "\\";
}

bool fFileExists(Setup& setup, std::string_view strPathName) {
  const std::string strPath = WithoutTrailingBackslash(strPathName);
  int intFileNum = 0;
  try {
    intFileNum = setup.files.FreeFile();
  } catch (const RuntimeError&) {
    return false;
  }
  // A file that cannot be opened is the common answer here, so the open reports it rather than raising it.
  if (setup.files.TryOpen(strPath, rt::OpenMode::Input, intFileNum, rt::OpenAccess::Read) != 0) return false;
  setup.files.Close(intFileNum);
  return true;
}

bool fDirExists(Setup& setup, std::string_view strPathName) {
  std::string strPath(strPathName);
  AddBackslash(strPath);
  try {
    return !setup.files.Dir(strPath + "*.*", rt::kAttrDirectory).empty();
  } catch (const RuntimeError&) {
    return false;
  }
}

std::string ValidatePath(Setup& setup, std::string_view strPath, bool fShowMessage) {
  bool fValid = false;
  std::string strValidPath;

  // A text naming a file is no directory; neither is one without a backslash after a drive letter or the leading
  // slashes of a network path.
  if (!fFileExists(setup, strPath) && strPath.find('\\', 2) != std::string_view::npos) {
    strValidPath = WithoutTrailingBackslash(strPath);
    platform::kernel::OFSTRUCT ofs{};
    const platform::kernel::HFILE hFile =
        setup.machine.OpenFile(strValidPath.c_str(), &ofs, platform::kernel::OF_PARSE);
    if (hFile == platform::kernel::HFILE_ERROR) {
      // The system cannot parse it; a directory that can be entered is good enough.
      const bool fEntered = fChangeDir(setup, strValidPath);
      AddBackslash(strValidPath);
      fValid = fEntered || fChangeDir(setup, strValidPath);
    } else {
      strValidPath = StripNull(std::string_view(ofs.szPathName, sizeof ofs.szPathName));
      if (fCheckDrive(setup, strValidPath, setup.strSetupCaption)) {
        AddBackslash(strValidPath);
        fValid = true;
      }
    }
  }

  if (fValid) return strValidPath;
  if (fShowMessage) {
    const std::string strMsg = LoadMessageText(428) + LFLF + std::string(strPath) + LFLF + LoadMessageText(429);
    ShowErrorMessage(setup, strMsg, tk::MB_ICONEXCLAMATION, LoadMessageText(431));
  }
  return {};
}

}  // namespace common
