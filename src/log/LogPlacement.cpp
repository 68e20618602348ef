#include "log/LogPlacement.h"

#include <cstdio>
#include <string>

#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/ProgramGroups.h"
#include "common/Quit.h"
#include "common/RegistryOps.h"
#include "common/Setup.h"
#include "log/RemovalCommand.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/MessageBox.h"

namespace setuplog {

namespace {

using platform::RuntimeError;
using platform::registry::HKEY;
namespace tk = platform::toolkit;

constexpr int kMsgRemoveTitle = 454;
constexpr int kMsgUninstallEntryFailed = 455;
constexpr int kMsgProgManIconFailed = 456;
constexpr int kMsgLogCopyFailed = 467;
constexpr int kMsgNoGroupForIcon = 508;
constexpr int kErrorStyle = tk::MB_ICONEXCLAMATION | tk::MB_OK;

constexpr int kLastLogNumber = 999;
constexpr const char* kEntryPrefix = "QLREMOVE #";

void ShowError(common::Setup& setup, const std::string& strText) {
  common::ShowErrorMessage(setup, strText, kErrorStyle, setup.strSetupCaption);
}

[[noreturn]] void QuitFatal(common::Setup& setup) {
  common::QuitSetup(setup, *setup.windows.frmConductor, common::kExitFatal);
  // Code 5 asks for no confirmation, so QuitSetup never comes back here.
  throw common::SetupExit(common::kExitFatal);
}

// Deletes one file, ignoring errors. Deleting takes a pattern; a name with wildcards is no Windows file name and
// must not widen the deletion to other files, so nothing is deleted then.
void DeleteFileIgnoringErrors(common::Setup& setup, const std::string& strPath) {
  if (strPath.find_first_of("*?") != std::string::npos) return;
  try {
    setup.files.Kill(strPath);
  } catch (const RuntimeError&) {
  }
}

// The copy of the log until logging has moved to it: deleted when the placing does not get that far, also when a
// quit unwinds through here, since no log records the copy and removal would leave it behind.
class PendingCopy {
 public:
  PendingCopy(common::Setup& setup, std::string strPath) : setup_(setup), strPath_(std::move(strPath)) {}
  ~PendingCopy() {
    if (!fKept_) DeleteFileIgnoringErrors(setup_, strPath_);
  }
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;
  void Keep() { fKept_ = true; }
  void Discard() {
    DeleteFileIgnoringErrors(setup_, strPath_);
    fKept_ = true;
  }

 private:
  common::Setup& setup_;
  std::string strPath_;
  bool fKept_ = false;
};

// The first free name for the placed log; empty when all are taken.
std::string ChoosePlacedLogName(common::Setup& setup) {
  const std::string strBase = setup.strDestinationDir + kPlacedLogBase;
  const std::string strLog = strBase + ".LOG";
  if (!common::fFileExists(setup, strLog)) return strLog;
  for (int n = 0; n <= kLastLogNumber; ++n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", n);
    const std::string strCandidate = strBase + "." + digits;
    if (!common::fFileExists(setup, strCandidate)) return strCandidate;
  }
  return {};
}

// Copies the log to strPlaced and moves logging there. False when either fails; logging then goes on in the old
// file. A switch the log check reported but the user chose to go on from counts as failed too: the old file is
// still the one being written.
bool fMoveLoggingTo(common::Setup& setup, const std::string& strPlaced) {
  try {
    setup.files.FileCopy(setup.strLogFile, strPlaced);
    const std::string strWritingBefore = setup.support.Writer().LogPath();
    common::StartLogging(setup, strPlaced);
    return setup.support.Writer().IsLoggingEnabled() && setup.support.Writer().LogPath() != strWritingBefore;
  } catch (const RuntimeError&) {
    return false;
  }
}

std::string UniqueDisplayName(common::Setup& setup, HKEY hUninstall) {
  const std::string strPlain = setup.strAppName;
  if (fIsDisplayNameUnique(setup, hUninstall, strPlain)) return strPlain;
  const std::string strWithDir = strPlain + " (" + setup.strDestinationDir + ")";
  if (fIsDisplayNameUnique(setup, hUninstall, strWithDir)) return strWithDir;
  for (long i = 3;; ++i) {
    const std::string strNumbered = strWithDir + " #" + std::to_string(i);
    if (fIsDisplayNameUnique(setup, hUninstall, strNumbered)) return strNumbered;
  }
}

}  // namespace

void PlaceInstallLog(common::Setup& setup) {
  const std::string strPlaced = ChoosePlacedLogName(setup);
  if (strPlaced.empty()) {
    ShowError(setup, common::LoadMessageText(kMsgLogCopyFailed, setup.strLogFile));
    QuitFatal(setup);
  }

  {
    PendingCopy copy(setup, strPlaced);
    if (!fMoveLoggingTo(setup, strPlaced)) {
      copy.Discard();
      ShowError(setup, common::LoadMessageText(kMsgLogCopyFailed, setup.strLogFile));
      QuitFatal(setup);
    }
    copy.Keep();
  }

  // The copy holds every record and receives the rest: it is the log from here on, also for the removal utility
  // that a failed registration below starts. The temporary log would only be left behind.
  const std::string strTemporaryLog = setup.strLogFile;
  setup.strLogFile = strPlaced;
  DeleteFileIgnoringErrors(setup, strTemporaryLog);

  if (!fRegisterRemovalUtility(setup, setup.strRemovalExe, strPlaced)) {
    ShowError(setup,
              common::LoadMessageText(common::fNewShell(setup) ? kMsgUninstallEntryFailed : kMsgProgManIconFailed));
    QuitFatal(setup);
  }
}

bool fRegisterRemovalUtility(common::Setup& setup, std::string_view strRemovalExe, std::string_view strLogFile) {
  HKEY hUninstall = 0;
  HKEY hEntry = 0;
  bool fUninstallOpen = false;
  bool fEntryCreated = false;
  std::string strSubKey;

  const auto CleanUp = [&] {
    if (fEntryCreated) {
      common::fRegCloseKey(setup, hEntry);
      common::fRegDeleteKey(setup, hUninstall, strSubKey);
    }
    if (fUninstallOpen) common::fRegCloseKey(setup, hUninstall);
    return false;
  };

  try {
    const std::string strCommandLine = BuildRemovalCommandLine(setup, strRemovalExe, strLogFile, 0);
    if (common::fNewShell(setup)) {
      if (!common::fRegCreateKey(setup, platform::registry::HKEY_LOCAL_MACHINE, kUninstallKey, "", hUninstall)) {
        return CleanUp();
      }
      fUninstallOpen = true;

      for (long i = 1;; ++i) {
        strSubKey = kEntryPrefix + std::to_string(i);
        HKEY hExisting = 0;
        if (!common::fRegOpenKey(setup, hUninstall, strSubKey, hExisting)) break;
        common::fRegCloseKey(setup, hExisting);
      }

      const std::string strDisplayName = UniqueDisplayName(setup, hUninstall);

      if (!common::fRegCreateKey(setup, hUninstall, strSubKey, "", hEntry)) return CleanUp();
      fEntryCreated = true;
      if (!common::fRegSetStringValue(setup, hEntry, "DisplayName", strDisplayName) ||
          !common::fRegSetStringValue(setup, hEntry, "UninstallString", strCommandLine)) {
        return CleanUp();
      }
      common::fRegCloseKey(setup, hEntry);
      common::fRegCloseKey(setup, hUninstall);
    } else {
      if (!setup.fGroupCreated) {
        ShowError(setup, common::LoadMessageText(kMsgNoGroupForIcon, strRemovalExe));
        QuitFatal(setup);
      }
      common::CreateProgManItem(setup, *setup.windows.frmConductor, strCommandLine,
                                common::LoadMessageText(kMsgRemoveTitle, setup.strAppName));
    }
  } catch (const RuntimeError&) {
    return CleanUp();
  }
  return true;
}

bool fIsDisplayNameUnique(common::Setup& setup, HKEY hUninstallKey, std::string_view strDisplayName) {
  for (std::int32_t lngIndex = 0;; ++lngIndex) {
    std::string strSubKey;
    if (common::RegEnumSubKeyName(setup, hUninstallKey, lngIndex, strSubKey) != 0) return true;
    HKEY hSub = 0;
    if (!common::fRegOpenKey(setup, hUninstallKey, strSubKey, hSub)) continue;
    std::string strName;
    const bool fTaken = common::fRegQueryStringValue(setup, hSub, "DisplayName", strName) &&
                        platform::text::EqualsNoCase(strName, strDisplayName);
    common::fRegCloseKey(setup, hSub);
    if (fTaken) return false;
  }
}

}  // namespace setuplog
