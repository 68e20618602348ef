/*
 * Builds the two conversion windows from design data and ties their buttons to flags in the shared
 * setup object, so neither window calls the conversion itself. The directory window leaves
 * fConvertRequested and strDestinationDir behind for the sequence that showed it modally; the
 * progress window is shown modeless, and its labels and bar are filled from outside. Both are made
 * once by Forms and reached afterwards through setup.dbForms.
 */
#include "dbconvert/DBForms.h"

#include "common/PathDialog.h"
#include "common/Pictures.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"

namespace dbconvert {

namespace tk = platform::toolkit;
using platform::runtime::CInt;
using platform::runtime::CLng;

namespace {

tk::FormDesign ConvertDesign() {
  tk::FormDesign d("frmDBConvert", 7560, 3540);
  d.Caption("Database Conversion");
  return d;
}

tk::FormDesign ProgressDesign() {
  tk::FormDesign d("frmDBProgress", 5910, 1830);
  d.Caption("Convert existing database").Dialog().Bold();
  return d;
}

}  // namespace

// Initialisation follows the declaration order in the header, and a container must exist before
// what is placed in it: picInstallContainer before picInstall, fraDir before its label and button.
// installButton_ comes last because it takes both pictures.
DBConvertForm::DBConvertForm(common::Setup& setup)
    : tk::Form(setup.toolkit, ConvertDesign()),
      lblBegin(*this, tk::Design("lblBegin", 300, 180, 6465, 390)
                          .Caption("Convert an existing Melodora database by specifying the correct directory and "
                                   "then clicking the button below.")
                          .AutoSize()
                          .WordWrap()),
      picInstallContainer(*this, tk::Design("picInstallContainer", 360, 720, 1170, 1080)
                                     .Border(tk::kBSNone)
                                     .Scale(tk::kScalePixels)
                                     .AutoRedraw()),
      picInstall(picInstallContainer, tk::Design("picInstall", 120, 120, 960, 900)
                                          .Border(tk::kBSNone)
                                          .Scale(tk::kScalePixels)
                                          .AutoSize()
                                          .WithPicture(common::InstallPicture())),
      lblInstallMsg(*this, tk::Design("lblInstallMsg", 1740, 960, 5745, 390)
                               .Caption("Click this button to convert into Melodora32 the contents of the Melodora "
                                        "database that exists in the directory below.")
                               .AutoSize()
                               .WordWrap()),
      fraDir(*this, tk::Design("fraDir", 150, 2055, 7296, 660).Caption("Database directory:")),
      lblDestDir(fraDir, tk::Design("lblDestDir", 135, 300, 4440, 240)),
      cmdChDir(fraDir, tk::Design("cmdChDir", 4905, 195, 2310, 390).Caption("&Change Directory")),
      cmdExit(*this, tk::Design("cmdExit", 2625, 3000, 2205, 420).Caption("E&xit")),
      setup_(setup),
      installButton_(*this, picInstallContainer, picInstall, [this] {
        // Set before the window goes, since the caller reads the flag once the modal Show returns.
        // cmdExit unloads without touching it, which the caller takes as no conversion.
        setup_.fConvertRequested = true;
        Unload();
      }) {
  cmdChDir.OnClick = [this] { cmdChDir_Click(); };
  cmdExit.OnClick = [this] { Unload(); };
}

void DBConvertForm::Form_Load() {
  // The line sits half a button height above Exit: by the design's numbers 3000 - 420 / 2 = 2790,
  // between the frame's lower edge at 2055 + 660 = 2715 and the button's top.
  common::Draw3DLine(setup_, *this, CInt(fraDir.Left()), CInt(CLng(cmdExit.Top()) - CLng(cmdExit.Height()) / 2),
                     CInt(fraDir.Width()));
  installButton_.ResetPictureButton();
  lblDestDir.SetCaption(setup_.strDestinationDir);
  common::CenterForm(setup_, *this);
}

void DBConvertForm::cmdChDir_Click() {
  common::ShowPathDialog(setup_, "D");
  // With a result other than 1 the label keeps the directory it showed before.
  if (setup_.intDialogResult == 1) {
    lblDestDir.SetCaption(setup_.strDestinationDir);
    installButton_.RefreshPictureButton(true, true);
  }
}

void DBConvertForm::Form_QueryUnload(int& cancel, int unloadMode) {
  common::QuitUnlessUnloadedByCode(setup_, *this, cancel, unloadMode);
}

DBProgressForm::DBProgressForm(common::Setup& setup)
    : tk::Form(setup.toolkit, ProgressDesign()),
      lblConvert(*this, tk::Design("lblConvert", 165, 0, 2460, 195).AutoSize()),
      lblConvert2(*this, tk::Design("lblConvert2", 165, 300, 2760, 195)),
      lblCurRecCount(*this, tk::Design("lblCurRecCount", 3240, 300, 495, 195)),
      Label2(*this, tk::Design("Label2", 3840, 300, 255, 195).Caption("of")),
      lblTotalRecCount(*this, tk::Design("lblTotalRecCount", 4080, 300, 615, 195)),
      picStatus(*this, tk::Design("picStatus", 168, 708, 5592, 384).AutoRedraw().FillColor(tk::RGB(0, 0, 255))),
      cmdExit(*this, tk::Design("cmdExit", 2085, 1275, 1665, 420).Caption("&Cancel").Default().Cancel()),
      setup_(setup) {
  cmdExit.OnClick = [this] { setup_.conversion.fCancelConversion = true; };
}

// Each load starts with no cancel pending, whatever an earlier one left in the shared state.
void DBProgressForm::Form_Load() { setup_.conversion.fCancelConversion = false; }

void DBProgressForm::Form_QueryUnload(int& cancel, int unloadMode) {
  common::QuitUnlessUnloadedByCode(setup_, *this, cancel, unloadMode);
}

// The references bind to the objects the two pointers own, so the pointers have to stay declared
// ahead of them in the struct.
Forms::Forms(common::Setup& setup)
    : convert_(std::make_unique<DBConvertForm>(setup)),
      progress_(std::make_unique<DBProgressForm>(setup)),
      frmDBConvert(*convert_),
      frmDBProgress(*progress_) {}

Forms::~Forms() = default;

void ShowDBProgress(common::Setup& setup) {
  DBProgressForm& frm = setup.dbForms->frmDBProgress;
  common::CenterForm(setup, frm);
  frm.Show(tk::kModeless);
  // Painted at once, because the caller goes on to the conversion without waiting for this
  // modeless window.
  frm.Refresh();
  frm.cmdExit.SetFocus();
}

}  // namespace dbconvert
