#include "install/FileCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/FileNames.h"
#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "install/Directories.h"
#include "install/InstallForms.h"
#include "install/SharedFiles.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/version/Version.h"

namespace install {

namespace {

namespace tk = platform::toolkit;
namespace ver = platform::version;
namespace rt = platform::runtime;
using platform::DWORD;
using platform::RuntimeError;
using platform::UINT;

// Abort, Retry and Ignore with Retry as the default; OK alone; Yes and No with No as the default.
constexpr int kPromptStyle = tk::MB_ABORTRETRYIGNORE + tk::MB_ICONEXCLAMATION + tk::MB_DEFBUTTON2;
constexpr int kFailStyle = tk::MB_OK + tk::MB_ICONEXCLAMATION;
constexpr int kConfirmIgnoreStyle = tk::MB_YESNO + tk::MB_ICONQUESTION + tk::MB_DEFBUTTON2;

constexpr int kCouldNotOpenFile = 403;
constexpr int kOutOfSpace = 434;
constexpr int kFileNotInstalled = 444;
constexpr int kConfirmIgnore = 446;
constexpr int kUnexpectedError = 507;
constexpr int kNoteUpToDate = 2000;
constexpr int kNoteCopied = 2001;

// The service's buffer for the name of its temporary copy, in characters.
constexpr UINT kTempNameChars = 255;

enum class Outcome { Undecided, Installed, NotInstalled, UpToDate };

// Result bits the user may retry, ignore or abort, and bits that skip the file, each with its reason; the first
// bit present decides.
struct BitReason {
  DWORD bit;
  int intMessage;
};
constexpr BitReason kPromptReasons[] = {
    {ver::VIF_WRITEPROT, 432},       {ver::VIF_FILEINUSE, 433},        {ver::VIF_OUTOFSPACE, kOutOfSpace},
    {ver::VIF_ACCESSVIOLATION, 435}, {ver::VIF_SHARINGVIOLATION, 436}, {ver::VIF_OUTOFMEMORY, 437},
};
constexpr BitReason kFailReasons[] = {
    {ver::VIF_CANNOTCREATE, 438},  {ver::VIF_CANNOTDELETE, 439},  {ver::VIF_CANNOTRENAME, 440},
    {ver::VIF_CANNOTREADSRC, 441}, {ver::VIF_CANNOTREADDST, 442}, {ver::VIF_BUFFTOOSMALL, 443},
};
constexpr DWORD kDifferenceBits = ver::VIF_DIFFLANG | ver::VIF_DIFFCODEPG | ver::VIF_DIFFTYPE;

// An empty file under the destination name, so that the system can give it a short name; true when it was made.
bool CreateEmptyFile(common::Setup& setup, const std::string& strPath) {
  try {
    const int intFileNum = setup.files.FreeFile();
    setup.files.Open(strPath, rt::OpenMode::Output, intFileNum);
    setup.files.Close(intFileNum);
    return true;
  } catch (const RuntimeError&) {
    return false;
  }
}

// The empty file made for a destination that was not there goes again when nothing was installed into it: a
// skipped file must not leave an empty file under its name, which programs would take for the file.
void RemoveEmptyFile(common::Setup& setup, const std::string& strPath) {
  try {
    if (setup.files.FileLen(strPath) == 0) setup.files.Kill(strPath);
  } catch (const RuntimeError&) {
  }
}

// The service names its temporary copy by a bare name in the destination directory; kept as a full path, it can
// be deleted from anywhere (also by QuitSetup when the installation ends in the middle of a retry).
std::string TempCopyPath(const std::string& strDestDir, const std::vector<char>& buffer) {
  const std::string strName(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
  if (strName.empty()) return {};
  if (strName.find_first_of("\\:") != std::string::npos) return strName;
  return strDestDir + strName;
}

// The user's answer to a recoverable error: Abort offers to quit, Retry tries again, Ignore skips the file (the
// first time only after the user has confirmed it). `Leaving` runs before the quit is offered: what the attempt left
// behind goes as a skip takes it away, since the removal utility leaves the file's aborted action alone.
Outcome AnswerCopyPrompt(common::Setup& setup, const std::string& strText, const std::function<void()>& Leaving) {
  switch (common::ShowErrorMessage(setup, strText, kPromptStyle, setup.strSetupCaption)) {
    case tk::IDABORT:
      Leaving();
      common::QuitSetup(setup, setup.installForms->frmCopy, common::kExitUserAborted);
      return Outcome::Undecided;
    case tk::IDIGNORE: {
      if (setup.fileCopy.fIgnoreWarned) return Outcome::NotInstalled;
      setup.fileCopy.fIgnoreWarned = true;
      const std::string strConfirm = strText + common::LFLF + common::LoadMessageText(kConfirmIgnore);
      const std::int16_t intAnswer =
          common::ShowErrorMessage(setup, strConfirm, kConfirmIgnoreStyle, setup.strSetupCaption);
      return intAnswer == tk::IDYES ? Outcome::NotInstalled : Outcome::Undecided;
    }
    default:  // Retry
      return Outcome::Undecided;
  }
}

// The file is skipped; the box says why (when a reason is known) and names no file.
Outcome FailCopy(common::Setup& setup, int intReason) {
  std::string strText = intReason != 0 ? common::LoadMessageText(intReason) : std::string();
  strText += common::LoadMessageText(kFileNotInstalled);
  common::ShowErrorMessage(setup, strText, kFailStyle, setup.strSetupCaption);
  return Outcome::NotInstalled;
}

// What a non-zero result of the service means, apart from an older source and a mere difference.
Outcome AnswerResult(common::Setup& setup, DWORD lngResult, const std::string& strDestDir,
                     const std::string& strDestPath, const std::function<void()>& Leaving) {
  for (const BitReason& r : kPromptReasons) {
    if ((lngResult & r.bit) == 0) continue;
    std::string strReason = common::LoadMessageText(r.intMessage);
    if (r.intMessage == kOutOfSpace) strReason += strDestDir.substr(0, 2);
    return AnswerCopyPrompt(setup, strDestPath + common::LFLF + strReason, Leaving);
  }
  for (const BitReason& r : kFailReasons) {
    if ((lngResult & r.bit) != 0) return FailCopy(setup, r.intMessage);
  }
  return FailCopy(setup, 0);
}

}  // namespace

bool InstallOneFile(common::Setup& setup, std::string strSrcDir, std::string strDestDir, std::string_view strSrcName,
                    std::string_view strDestName, bool fShared) {
  ver::VersionService& service = setup.version;
  return InstallOneFile(
      setup, std::move(strSrcDir), std::move(strDestDir), strSrcName, strDestName, fShared,
      [&service](DWORD uFlags, const char* szSrcFileName, const char* szDestFileName, const char* szSrcDir,
                 const char* szDestDir, const char* szCurDir, char* szTmpFile, UINT* lpuTmpFileLen) {
        return service.VerInstallFileA(uFlags, szSrcFileName, szDestFileName, szSrcDir, szDestDir, szCurDir, szTmpFile,
                                       lpuTmpFileLen);
      });
}

bool InstallOneFile(common::Setup& setup, std::string strSrcDir, std::string strDestDir, std::string_view strSrcName,
                    std::string_view strDestName, bool fShared, const VerInstallFileCall& VerInstallFileA) {
  if (CheckSourceFile(setup, strSrcDir + std::string(strSrcName)) == kSourceIgnored) {
    common::AbortLogAction(setup);
    return false;
  }
  if (!MakePath(setup, strDestDir)) {
    common::AbortLogAction(setup);
    return false;
  }
  try {
    strDestDir = common::GetLongPath(setup, strDestDir);
  } catch (const RuntimeError&) {
  }

  // The temporary copy's name and the length of its buffer are kept across the retries of this file, so that a
  // forced call installs the copy the call before it left.
  setup.fileCopy.strVerTempName.clear();
  std::vector<char> szVerTempName(kTempNameChars + 1, '\0');
  UINT uVerTempLen = kTempNameChars;
  DWORD uFlags = 0;

  const std::string strDestPath = strDestDir + std::string(strDestName);
  const bool fExisted = common::fFileExists(setup, strDestPath);
  Outcome outcome = Outcome::Undecided;
  DWORD lngResult = 0;
  bool fMadeEmpty = false;
  // The empty file made below goes when the installation ends here; a quit the user declines makes it again.
  const auto RemoveMadeEmpty = [&] {
    if (fMadeEmpty && !fExisted) RemoveEmptyFile(setup, strDestPath);
    fMadeEmpty = false;
  };

  while (outcome == Outcome::Undecided) {
    std::string strWorkSrcName(strSrcName);
    std::string strWorkSrcDir = strSrcDir;
    std::string strWorkDestName(strDestName);
    std::string strWorkDestDir = strDestDir;

    // A copy of the source made ahead takes the free name itself; the empty file is needed then only where the
    // short names below are asked for.
    const bool fCopiedAhead =
        common::fIsWindowsNT(setup) && setup.version.HasCopyAhead(strSrcDir + std::string(strSrcName));
    if (!fCopiedAhead && !common::fFileExists(setup, strDestPath) && CreateEmptyFile(setup, strDestPath)) {
      fMadeEmpty = true;
    }

    try {
      if (!common::fIsWindowsNT(setup)) {
        strWorkSrcDir = common::GetShortPath(setup, strSrcDir);
        strWorkSrcName = common::GetFileNamePart(common::GetShortPath(setup, strSrcDir + std::string(strSrcName)));
        strWorkDestDir = common::GetShortPath(setup, strDestDir);
        strWorkDestName = common::GetFileNamePart(common::GetShortPath(setup, strDestPath));
      }
    } catch (const RuntimeError& e) {
      common::ShowErrorMessage(setup, e.Description() + common::LFLF + common::LoadMessageText(kUnexpectedError),
                               kFailStyle, setup.strSetupCaption);
      RemoveMadeEmpty();
      common::QuitSetup(setup, setup.installForms->frmCopy, common::kExitFatal);
      return false;  // not reached: the installation has ended
    }

    try {
      lngResult = VerInstallFileA(uFlags, strWorkSrcName.c_str(), strWorkDestName.c_str(), strWorkSrcDir.c_str(),
                                  strWorkDestDir.c_str(), nullptr, szVerTempName.data(), &uVerTempLen);
    } catch (const RuntimeError&) {
      RemoveMadeEmpty();
      common::QuitSetup(setup, setup.installForms->frmCopy, common::kExitFatal);
      return false;  // not reached
    }
    setup.fileCopy.strVerTempName = TempCopyPath(strDestDir, szVerTempName);

    if (lngResult == 0) {
      // Under the short name the file may have been installed; it goes by its long name.
      try {
        setup.files.Name(strDestDir + strWorkDestName, strDestPath);
      } catch (const RuntimeError&) {
      }
      outcome = Outcome::Installed;
    } else if ((lngResult & ver::VIF_SRCOLD) != 0) {
      outcome = Outcome::UpToDate;
    } else if ((lngResult & kDifferenceBits) != 0) {
      uFlags = ver::VIFF_FORCEINSTALL;
    } else {
      outcome = AnswerResult(setup, lngResult, strDestDir, strDestPath, RemoveMadeEmpty);
    }
  }

  if ((lngResult & ver::VIF_TEMPFILE) != 0 && !setup.fileCopy.strVerTempName.empty()) {
    try {
      setup.files.Kill(setup.fileCopy.strVerTempName);
    } catch (const RuntimeError&) {
    }
  }
  setup.fileCopy.strVerTempName.clear();

  switch (outcome) {
    case Outcome::Installed:
      try {
        CountSharedFile(setup, strDestPath, fShared, fExisted);
      } catch (const RuntimeError&) {
      }
      common::AddLogActionNote(setup, common::LoadMessageText(kNoteCopied));
      common::CommitLogAction(setup);
      return true;
    case Outcome::UpToDate:
      if (setup.fAppPresent) {
        common::AbortLogAction(setup);
        return false;
      }
      try {
        CountSharedFile(setup, strDestPath, fShared, fExisted);
      } catch (const RuntimeError&) {
      }
      common::AddLogActionNote(setup, common::LoadMessageText(kNoteUpToDate));
      common::CommitLogAction(setup);
      return true;
    default:
      RemoveMadeEmpty();
      common::AbortLogAction(setup);
      return false;
  }
}

std::int16_t CheckSourceFile(common::Setup& setup, std::string_view strSrcFile) {
  while (!common::fFileExists(setup, strSrcFile)) {
    const std::string strText = common::LoadMessageText(kCouldNotOpenFile) + common::LFLF + std::string(strSrcFile);
    switch (common::ShowErrorMessage(setup, strText, kPromptStyle, setup.strMessageCaption)) {
      case tk::IDABORT:
        common::QuitSetup(setup, setup.installForms->frmCopy, common::kExitUserAborted);
        break;
      case tk::IDIGNORE:
        return kSourceIgnored;
      default:  // Retry
        break;
    }
  }
  return kSourceFound;
}

bool GetFileVersion(common::Setup& setup, std::string_view strFilename, common::VersionInfo& Version,
                    bool fIsRemoteServerSupportFile) {
  if (fIsRemoteServerSupportFile) return ReadVersionLine(setup, strFilename, Version);

  const std::string strPath(strFilename);
  DWORD dwHandle = 0;
  const DWORD dwSize = setup.version.GetFileVersionInfoSizeA(strPath.c_str(), &dwHandle);
  if (static_cast<std::int32_t>(dwSize) <= 0) return false;
  std::vector<platform::BYTE> block(dwSize);
  if (!setup.version.GetFileVersionInfoA(strPath.c_str(), dwHandle, dwSize, block.data())) return false;
  void* pFixed = nullptr;
  UINT uLength = 0;
  if (!setup.version.VerQueryValueA(block.data(), "\\", &pFixed, &uLength) || pFixed == nullptr) return false;
  // Never more than the record holds, whatever length the block reports.
  const auto lngBytes = static_cast<platform::LONG>(std::min<std::size_t>(uLength, sizeof(common::VersionInfo)));
  setup.support.lmemcpy(&Version, pFixed, lngBytes);
  return true;
}

bool ReadVersionLine(common::Setup& setup, std::string_view strFilename, common::VersionInfo& Version) {
  static constexpr std::string_view kVersionKey = "Version=";
  Version.intMajor = common::kNoVersion;
  int intFileNum = 0;
  try {
    intFileNum = setup.files.FreeFile();
    setup.files.Open(strFilename, rt::OpenMode::Input, intFileNum);
    while (!setup.files.Eof(intFileNum)) {
      const std::string strLine = setup.files.LineInput(intFileNum);
      if (!platform::text::EqualsNoCase(std::string_view(strLine).substr(0, kVersionKey.size()), kVersionKey)) {
        continue;
      }
      common::ParseVersionString(std::string_view(strLine).substr(kVersionKey.size()), Version);
      // A line gives three parts: its third is the fourth component.
      Version.intFourth = Version.intThird;
      Version.intThird = 0;
      setup.files.Close(intFileNum);
      return true;
    }
    setup.files.Close(intFileNum);
    return false;
  } catch (const RuntimeError&) {
    if (intFileNum != 0) setup.files.Close(intFileNum);
    return false;
  }
}

std::optional<common::VersionInfo> GetSourceVersion(common::Setup& setup, const common::VersionInfo& lineVersion,
                                                    std::string_view strSrcPath) {
  if (lineVersion.intMajor != common::kNoVersion) return lineVersion;
  common::VersionInfo fileVersion{};
  if (GetFileVersion(setup, strSrcPath, fileVersion)) return fileVersion;
  return std::nullopt;
}

bool fIsFileUpToDate(common::Setup& setup, const std::optional<common::VersionInfo>& srcVersion,
                     std::string_view strDestPath, bool fRemoteServer, platform::runtime::Date varLineDate) {
  common::VersionInfo destVersion{};
  const bool fDestKnown = GetFileVersion(setup, strDestPath, destVersion, fRemoteServer);
  if (fDestKnown && srcVersion) return !common::fIsNewerVersion(*srcVersion, destVersion);
  if (fDestKnown || srcVersion) return false;
  // Neither version is known: the dates decide, and a file whose date cannot be read is copied.
  platform::runtime::Date destDate;
  if (setup.files.TryFileDateTime(strDestPath, destDate) != 0) return false;
  return varLineDate.value <= destDate.value;
}

}  // namespace install
