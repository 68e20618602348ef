// The one way the installer ends. Everything here goes on past run-time errors: a quit must finish whatever
// state the installation was left in, so each cleaning step is tried on its own and its failure ignored.
// Declared in common/ for every subsystem; defined here, where the log and every window are in reach.
#include "common/Quit.h"

#include <exception>
#include <string>

#include "common/LogActions.h"
#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/Setup.h"
#include "log/RemovalCommand.h"
#include "platform/base/RuntimeError.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"
#include "ui/ConductorForm.h"
#include "ui/Forms.h"

namespace common {

namespace {

using platform::RuntimeError;
namespace tk = platform::toolkit;

// A normal window for the programs started here (a hint the host may not honour).
constexpr int kNormalWindow = 1;

// Programs started from here read the registry from the hive files, so it is written before any of them starts.
// The reason a save failed, or empty when the hives were written.
std::string SaveMachineRegistry(common::Setup& setup) {
  try {
    setup.machine.SaveRegistry();
    return {};
  } catch (const std::exception& e) {
    const std::string strWhy = e.what();
    return strWhy.empty() ? std::string("The registry could not be saved.") : strWhy;
  }
}

// Asks the confirmation of codes 3 and 4; true when the user wants to quit. An unattended run that has already
// met a prompt nothing answers is leaving as the user's Exit does: its confirmation counts as given, so that a
// leaving "No" cannot send the run back into the prompt it could not answer.
bool fQuitConfirmed(common::Setup& setup, std::int16_t intExitCode) {
  constexpr int kStyle = tk::MB_YESNO + tk::MB_ICONQUESTION + tk::MB_DEFBUTTON2;
  if (intExitCode != kExitUserLeft && intExitCode != kExitUserAborted) return true;
  if (setup.toolkit.Abandoning()) return true;
  std::int16_t intAnswer = 0;
  if (intExitCode == kExitUserLeft) {
    intAnswer = common::ShowWarningMessage(setup, common::LoadMessageText(411), kStyle, setup.strSetupCaption);
  } else {
    const std::string strText = common::LoadMessageText(414) + common::LFLF + common::LoadMessageText(415) +
                                common::LFLF + common::LoadMessageText(416);
    intAnswer = common::ShowWarningMessage(setup, strText, kStyle, setup.strMessageCaption);
  }
  return intAnswer != tk::IDNO;
}

// The code the removal utility is told: why the installation is being taken back.
std::int16_t RemovalCode(std::int16_t intExitCode) {
  switch (intExitCode) {
    case kExitUserLeft:
      return 3;
    case kExitUserAborted:
      return 2;
    default:
      return 1;
  }
}

void StartRemovalUtility(common::Setup& setup, std::int16_t intExitCode) {
  common::ShowMessage(setup, common::LoadMessageText(2014), tk::MB_OK + tk::MB_ICONINFORMATION, setup.strSetupCaption);
  try {
    const std::string strCommand =
        setuplog::BuildRemovalCommandLine(setup, setup.strRemovalExe, setup.strLogFile, RemovalCode(intExitCode), true);
    setup.machine.StartProgram(strCommand, kNormalWindow, false);
  } catch (const RuntimeError& e) {
    common::ShowErrorMessage(setup, e.Description() + common::LFLF + common::LoadMessageText(2013),
                             tk::MB_OK + tk::MB_ICONEXCLAMATION, setup.strSetupCaption);
  }
}

// Steps 2 to 11 of quitting, once the quit is confirmed.
void Quit(common::Setup& setup, platform::toolkit::Form& form, std::int16_t intExitCode) {
  // Every logged action still open is taken back.
  while (common::fInLogAction(setup)) common::AbortLogAction(setup);

  setup.files.CloseAll();
  setup.version.DiscardCopiesAhead();
  if (!setup.fileCopy.strVerTempName.empty()) {
    try {
      setup.files.Kill(setup.fileCopy.strVerTempName);
    } catch (const RuntimeError&) {
    }
  }
  if (setup.sections.intTempFileNo > 0) {
    setup.files.Close(setup.sections.intTempFileNo);
    try {
      setup.files.Kill(setup.strTempCopyDir + "QLXFER.TMP");
    } catch (const RuntimeError&) {
    }
    setup.sections.intTempFileNo = 0;
  }

  tk::Form& frmConductor = setup.forms->frmConductor;
  if (&form != &frmConductor) {
    try {
      form.Unload();
    } catch (const RuntimeError&) {
    }
  }
  // The background window stays as it is: every closing box is modal and shows above it anyway.

  const std::string& strAppName = setup.strAppName;
  std::string strSaveFailure;
  switch (intExitCode) {
    case kExitFatal:
      common::ShowErrorMessage(setup, common::LoadMessageText(418, strAppName), tk::MB_OK + tk::MB_ICONSTOP,
                               setup.strSetupCaption);
      break;
    case kExitComplete:
      // The installation is complete only once its registry is on disk. When the hives cannot be written (Wine
      // was started on the prefix meanwhile), none of its registry changes exist: the installation fails and is
      // taken back, files included, from its log.
      strSaveFailure = SaveMachineRegistry(setup);
      if (!strSaveFailure.empty()) {
        intExitCode = kExitFatal;
        common::ShowErrorMessage(setup, strSaveFailure + common::LFLF + common::LoadMessageText(418, strAppName),
                                 tk::MB_OK + tk::MB_ICONSTOP, setup.strSetupCaption);
        break;
      }
      common::ShowMessage(setup, common::LoadMessageText(417, strAppName), tk::MB_OK, setup.strSetupCaption);
      try {
        // Quoted, so that a destination with blanks reaches the viewer as one file name.
        setup.machine.StartProgram("notepad \"" + setup.strDestinationDir + "readme.txt\"", kNormalWindow, false);
      } catch (const RuntimeError&) {
      }
      break;
    default:
      common::ShowWarningMessage(
          setup, common::LoadMessageText(412, strAppName) + common::LFLF + common::LoadMessageText(413, strAppName),
          tk::MB_OK + tk::MB_ICONSTOP, setup.strSetupCaption);
      break;
  }

  common::StopLogging(setup);
  // The last write of the registry: the removal utility, once started, owns the hives. One that fails leaves the
  // hives as they were before the changes that were not saved, which the removal finds taken back already.
  if (strSaveFailure.empty()) SaveMachineRegistry(setup);

  if (intExitCode != kExitComplete && !setup.strRemovalExe.empty()) StartRemovalUtility(setup, intExitCode);

  try {
    frmConductor.Unload();
  } catch (const RuntimeError&) {
  }
  throw SetupExit(intExitCode);
}

}  // namespace

void QuitSetup(common::Setup& setup, platform::toolkit::Form& form, std::int16_t intExitCode) {
  if (!fQuitConfirmed(setup, intExitCode)) return;
  Quit(setup, form, intExitCode);
}

void QuitSetupOnStop(common::Setup& setup) { Quit(setup, setup.forms->frmConductor, kExitUserLeft); }

void QuitUnlessUnloadedByCode(common::Setup& setup, tk::Form& form, int& cancel, int unloadMode) {
  if (unloadMode == tk::kFormCode) return;
  QuitSetup(setup, form, kExitUserLeft);
  cancel = 1;
}

}  // namespace common
