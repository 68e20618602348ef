/*
 * Lays out the dialog's controls and gives them their behaviour. The constructor fixes the
 * positions and click handlers; the load event then fills in the texts and the current directory
 * from the shared setup state, and closes the gap the directory frame leaves when the directory is
 * forced. The change button goes through the path dialog, which hands its outcome back in that
 * same state.
 */
#include "ui/BeginForm.h"

#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"
#include "ui/PathForm.h"
#include "common/Pictures.h"

namespace ui {

namespace tk = platform::toolkit;
using common::LoadMessageText;
using platform::runtime::CInt;
using platform::runtime::CLng;

namespace {

tk::FormDesign BeginDesign() {
  tk::FormDesign d("frmBegin", 7545, 3540);
  d.Dialog().Bold();
  return d;
}

}  // namespace

// The picture button takes references to the two picture boxes, so it is initialised after them.
// Its callback unloads this window, while the Exit button ends the setup instead.
BeginForm::BeginForm(common::Setup& setup)
    : tk::Form(setup.toolkit, BeginDesign()),
      lblBegin(*this, tk::Design("lblBegin", 288, 132, 6456, 192).AutoSize().WordWrap()),
      picInstallContainer(*this, tk::Design("picInstallContainer", 330, 510, 1170, 1080)
                                     .Border(tk::kBSNone)
                                     .Scale(tk::kScalePixels)
                                     .AutoRedraw()),
      picInstall(picInstallContainer, tk::Design("picInstall", 75, 75, 960, 900)
                                          .Border(tk::kBSNone)
                                          .Scale(tk::kScalePixels)
                                          .AutoSize()
                                          .WithPicture(common::InstallPicture())),
      lblInstallMsg(*this, tk::Design("lblInstallMsg", 1725, 915, 5565, 195).AutoSize().WordWrap()),
      fraDir(*this, tk::Design("fraDir", 135, 2010, 7296, 660)),
      lblDestDir(fraDir, tk::Design("lblDestDir", 135, 300, 4440, 240)),
      cmdChDir(fraDir, tk::Design("cmdChDir", 4905, 195, 2310, 390)),
      cmdExit(*this, tk::Design("cmdExit", 2610, 3030, 2205, 420)),
      linTopOfExitButtonIfNoDestDir(
          *this, tk::Design("linTopOfExitButtonIfNoDestDir").Points(2670, 2280, 4725, 2280).Hidden()),
      setup_(setup),
      installButton_(*this, picInstallContainer, picInstall, [this] { Unload(); }) {
  cmdChDir.OnClick = [this] { cmdChDir_Click(); };
  cmdExit.OnClick = [this] { common::QuitSetup(setup_, *this, common::kExitUserLeft); };
}

void BeginForm::Form_Load() {
  fraDir.SetCaption(LoadMessageText(701));
  cmdChDir.SetCaption(LoadMessageText(702));
  cmdExit.SetCaption(LoadMessageText(703));
  lblBegin.SetCaption(LoadMessageText(704));
  SetCaption(setup_.strSetupCaption);

  lblInstallMsg.SetCaption(LoadMessageText(setup_.fForceDefaultDir ? 101 : 100, setup_.strAppName));
  lblDestDir.SetCaption(setup_.strDestinationDir);

  if (setup_.fForceDefaultDir) {
    // No choice of directory: the Exit button takes the frame's place and the window loses the height between.
    fraDir.SetVisible(false);
    // The hidden line marks the new top. With the design positions the shift is 3030 - 2280 = 750,
    // so the button moves up to 2280 and the window becomes 750 shorter.
    const std::int32_t lngShift = CLng(cmdExit.Top() - linTopOfExitButtonIfNoDestDir.Y1());
    cmdExit.SetTop(cmdExit.Top() - lngShift);
    SetHeight(Height() - lngShift);
  }

  // The separator lies half a button height above the Exit button: 3030 - 210 = 2820, or 2070
  // after the shift. It therefore has to be drawn after the button has moved.
  common::Draw3DLine(setup_, *this, CInt(fraDir.Left()), CInt(CLng(cmdExit.Top()) - CLng(cmdExit.Height()) / 2),
                     CInt(fraDir.Width()));
  installButton_.ResetPictureButton();
  common::CenterForm(setup_, *this);
}

void BeginForm::cmdChDir_Click() {
  // The outcome is read from the setup state straight after the call. Any result but 1 leaves the
  // label and the picture button as they were.
  ShowPathDialog(setup_, "D");
  if (setup_.intDialogResult == 1) {
    lblDestDir.SetCaption(setup_.strDestinationDir);
    installButton_.RefreshPictureButton(true, true);
  }
}

void BeginForm::Form_QueryUnload(int& cancel, int unloadMode) {
  common::QuitUnlessUnloadedByCode(setup_, *this, cancel, unloadMode);
}

}  // namespace ui
