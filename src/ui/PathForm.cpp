/*
 * Lets the user choose the destination directory in a modal dialog. ShowPathDialog leaves its mode
 * text in the conductor form's Tag and shows the form; OK replaces the Tag with the accepted path
 * and sets intDialogResult to 1, and any other way out sets 2. Both must be set before Unload,
 * because the waiting caller reads them as soon as the form is gone. Meanwhile the drive list, the
 * directory list and the text box follow each other through two change handlers, each with its own
 * re-entry flag.
 */
#include "ui/PathForm.h"

#include "common/MessageBoxes.h"
#include "common/Messages.h"
#include "common/PathTests.h"
#include "common/PlatformTests.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"
#include "platform/toolkit/Toolkit.h"
#include "ui/ConductorForm.h"
#include "ui/Forms.h"

namespace ui {

namespace tk = platform::toolkit;
using common::LoadMessageText;
using platform::RuntimeError;

namespace {

tk::FormDesign PathDesign() {
  tk::FormDesign d("frmPath", 5955, 4710);
  d.Dialog().Bold();
  return d;
}

// Sets a flag for the length of a handler, so that the change events its own statements raise are not handled again.
class Guard {
 public:
  explicit Guard(bool& flag) : flag_(flag) { flag_ = true; }
  // Runs on every way out of a handler, exceptions included. It writes false rather than the
  // former value, so a handler must test the flag before it makes a Guard.
  ~Guard() { flag_ = false; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  bool& flag_;
};

// "D:\Apps\" gives "D:"; a shorter text comes back as it is.
std::string DriveOf(std::string_view strPath) { return std::string(strPath.substr(0, 2)); }

}  // namespace

// Before strWinDir is filled in, the machine is asked and the backslash added here.
std::string InstallerDirectory(common::Setup& setup) {
  if (!setup.strWinDir.empty()) return setup.strWinDir;
  std::string strDir = setup.machine.WindowsDirectory();
  common::AddBackslash(strDir);
  return strDir;
}

PathForm::PathForm(common::Setup& setup)
    : tk::Form(setup.toolkit, PathDesign()),
      lblPrompt(*this, tk::Design("lblPrompt", 204, 204, 5532, 192).AutoSize().WordWrap()),
      lblPath(*this, tk::Design("lblPath", 210, 750).AutoSize()),
      txtPath(*this, tk::Design("txtPath", 204, 1056, 5532, 288).MaxLength(240)),
      lblDirs(*this, tk::Design("lblDirs", 210, 1590).AutoSize()),
      dirDirs(*this, tk::Design("dirDirs", 204, 1896, 3510, 1605)),
      lblDrives(*this, tk::Design("lblDrives", 210, 3870).AutoSize()),
      drvDrives(*this, tk::Design("drvDrives", 216, 4140, 3510, 315)),
      cmdOK(*this, tk::Design("cmdOK", 4170, 1890, 1560, 420).Default()),
      cmdCancel(*this, tk::Design("cmdCancel", 4170, 2640, 1560, 420).Cancel()),
      setup_(setup) {
  drvDrives.OnChange = [this] { drvDrives_Change(); };
  dirDirs.OnChange = [this] { dirDirs_Change(); };
  cmdOK.OnClick = [this] { cmdOK_Click(); };
  cmdCancel.OnClick = [this] { cmdCancel_Click(); };
}

void PathForm::Form_Load() {
  common::SetBusyCursor(setup_, common::kBusyOn);

  cmdOK.SetCaption(LoadMessageText(714));
  lblDrives.SetCaption(LoadMessageText(715));
  lblDirs.SetCaption(LoadMessageText(716));
  lblPath.SetCaption(LoadMessageText(717));
  SetCaption(LoadMessageText(304));
  lblPrompt.SetCaption(LoadMessageText(301));
  cmdCancel.SetCaption(LoadMessageText(705));

  // The destination, else the root of its drive, else the root of the drive the installer runs from.
  const std::string& strDest = setup_.strDestinationDir;
  // Stays true until one of the candidates is accepted. With "D:\Apps\New\" missing, "D:\" is
  // tried next; if that fails too, "C:\windows\" is cut to its first three characters, "C:\". A
  // failure of the last one is ignored.
  bool fPending = false;
  try {
    dirDirs.SetPath(strDest);
  } catch (const RuntimeError&) {
    fPending = true;
  }
  if (fPending && strDest.size() >= 2 && strDest[1] == ':') {
    try {
      dirDirs.SetPath(DriveOf(strDest) + "\\");
      fPending = false;
    } catch (const RuntimeError&) {
    }
  }
  if (fPending) {
    try {
      dirDirs.SetPath(InstallerDirectory(setup_).substr(0, 3));
    } catch (const RuntimeError&) {
    }
  }

  // Written after the directory list is placed, since dirDirs_Change may have put a fallback root
  // into the box.
  txtPath.SetText(strDest);

  try {
    drvDrives.SetDrive(DriveOf(dirDirs.Path()));
    // Called outright, so that the drive is checked and remembered as the last good one whether or
    // not SetDrive raised its event.
    drvDrives_Change();
  } catch (const RuntimeError&) {
  }

  common::SetBusyCursor(setup_, common::kBusyOff);
  common::CenterForm(setup_, *this);
  // Selects the whole path, so that typing replaces it.
  txtPath.SetSelStart(0);
  txtPath.SetSelLength(static_cast<int>(platform::text::AnsiLength(txtPath.Text())));
}

// Moves the directory list to the newly picked drive. That runs dirDirs_Change, which sets the
// drive list in turn; the flag stops the circle there.
void PathForm::drvDrives_Change() {
  if (fDriveChanging_) return;
  Guard guard(fDriveChanging_);
  const std::string strDrive = DriveOf(drvDrives.Drive());
  if (common::fCheckDrive(setup_, strDrive, Caption())) {
    strLastGoodDrive_ = strDrive;
    // A bare drive names its current directory, as the drive and directory lists of the window system take it.
    dirDirs.SetPath(setup_.files.CurDir(strDrive));
  } else {
    // The drive was refused, so the list goes back to the last one that passed the check. The flag
    // is still set, so this does not start another check.
    drvDrives.SetDrive(strLastGoodDrive_);
  }
}

void PathForm::dirDirs_Change() {
  if (fDirChanging_) return;
  Guard guard(fDirChanging_);
  const std::string strDir = dirDirs.Path();
  try {
    // Makes the directory current on its drive. drvDrives_Change asks CurDir for that directory,
    // so coming back to a drive later finds the directory last picked there. If it cannot be
    // entered, the text box and the drive list stay as they were.
    setup_.files.ChDir(strDir);
  } catch (const RuntimeError&) {
    return;
  }
  txtPath.SetText(strDir);
  drvDrives.SetDrive(DriveOf(strDir));
}

void PathForm::cmdOK_Click() {
  common::SetBusyCursor(setup_, common::kBusyOn);

  // An empty result means that the path was refused and the user told why; the dialog stays open
  // with the focus on the text. Each return from here on has to switch the busy cursor off again.
  const std::string strPath = common::ValidatePath(setup_, txtPath.Text(), true);
  if (strPath.empty()) {
    txtPath.SetFocus();
    common::SetBusyCursor(setup_, common::kBusyOff);
    return;
  }

  // The question is skipped for the destination already set, compared without regard to case, even
  // if that directory does not exist yet.
  if (!platform::text::EqualsNoCase(strPath, setup_.strDestinationDir) && !common::fDirExists(setup_, strPath)) {
    const std::string strMsg = LoadMessageText(302) + common::LFLF + strPath + common::LFLF + LoadMessageText(303);
    if (common::ShowMessage(setup_, strMsg, tk::MB_YESNO | tk::MB_ICONQUESTION, setup_.strSetupCaption) == tk::IDNO) {
      txtPath.SetFocus();
      common::SetBusyCursor(setup_, common::kBusyOff);
      return;
    }
  }

  setup_.forms->frmConductor.SetTag(strPath);
  setup_.intDialogResult = 1;
  Unload();
  common::SetBusyCursor(setup_, common::kBusyOff);
}

void PathForm::cmdCancel_Click() {
  setup_.intDialogResult = 2;
  Unload();
}

// Unload called by a button arrives as kFormCode and keeps the result the button set. The cancel
// argument is left alone, so no close is refused here.
void PathForm::Form_QueryUnload(int& /*cancel*/, int unloadMode) {
  // Closing the window in any other way is Cancel.
  if (unloadMode != tk::kFormCode) setup_.intDialogResult = 2;
}

}  // namespace ui

void common::ShowPathDialog(Setup& setup, std::string_view strMode) {
  ui::ConductorForm& frmConductor = setup.forms->frmConductor;
  frmConductor.SetTag(std::string(strMode));
  setup.forms->frmPath.Show(platform::toolkit::kModal);
  // After a cancel the destination keeps its old value and the Tag still holds strMode.
  if (setup.intDialogResult == 1) setup.strDestinationDir = frmConductor.Tag();
}
