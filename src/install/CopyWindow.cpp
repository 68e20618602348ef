/*
 * Builds the copy window and paints the percentage bar that the progress windows share.
 * ShowCopyWindow and UnloadCopyWindow work on the one CopyForm held in setup.installForms, which
 * must therefore exist before either is called. The form gets its captions when it loads.
 * UpdateProgress keeps no state of its own and draws number and bar anew from the fraction at each
 * call.
 */
#include "install/CopyWindow.h"

#include <cmath>
#include <string>

#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "install/InstallForms.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"

namespace install {

namespace tk = platform::toolkit;
using platform::runtime::CLng;

namespace {

// Number and bar share this colour on white paper, which R2_NOTXORPEN relies on: the bar comes out
// dark blue over white, while the part of the number under it turns white and stays readable.
const tk::Color kBarColor = tk::RGB(0, 0, 128);
const tk::Color kPaperColor = tk::RGB(255, 255, 255);

tk::FormDesign CopyDesign() {
  tk::FormDesign d("frmCopy", 5910, 1830);
  d.Dialog().Bold();
  return d;
}

}  // namespace

CopyForm::CopyForm(common::Setup& setup)
    : tk::Form(setup.toolkit, CopyDesign()),
      lblCopy(*this, tk::Design("lblCopy", 165, 0).AutoSize()),
      lblDestFile(*this, tk::Design("lblDestFile", 168, 300, 5640, 192)),
      picStatus(*this, tk::Design("picStatus", 168, 708, 5592, 384).AutoRedraw().FillColor(tk::RGB(0, 0, 255))),
      cmdExit(*this, tk::Design("cmdExit", 2085, 1275, 1665, 420).Default().Cancel()),
      setup_(setup) {
  // As both the Default and the Cancel button it answers Enter as well as Esc.
  cmdExit.OnClick = [this] { common::QuitSetup(setup_, *this, common::kExitUserLeft); };
}

void CopyForm::Form_Load() {
  cmdExit.SetCaption(common::LoadMessageText(705));
  lblCopy.SetCaption(common::LoadMessageText(706));
  lblDestFile.SetCaption("");
  SetCaption(setup_.strSetupCaption);
}

void CopyForm::Form_QueryUnload(int& cancel, int unloadMode) {
  common::QuitUnlessUnloadedByCode(setup_, *this, cancel, unloadMode);
}

void ShowCopyWindow(common::Setup& setup) {
  CopyForm& frmCopy = setup.installForms->frmCopy;
  common::CenterForm(setup, frmCopy);
  frmCopy.Show(tk::kModeless);
  frmCopy.Refresh();
  frmCopy.cmdExit.SetFocus();
}

void UnloadCopyWindow(common::Setup& setup) { setup.installForms->frmCopy.Unload(); }

}  // namespace install

void common::UpdateProgress(Setup& /*setup*/, platform::toolkit::PictureBox& pic, float sngFraction, bool fShowEnds) {
  pic.SetForeColor(install::kBarColor);
  pic.SetBackColor(install::kPaperColor);

  const double dblFraction = static_cast<double>(sngFraction);
  // Halves round up: 0.125 gives 12.5 and shows as 13%.
  long long intPercent = static_cast<long long>(std::floor(100.0 * dblFraction + 0.5));
  // Without fShowEnds the number keeps off both ends: 0.004 rounds to 0 and shows 1%, 0.996 rounds
  // to 100 and shows 99%. Only the number is adjusted; the bar below still uses the fraction
  // itself.
  if (!fShowEnds) {
    if (intPercent == 0) intPercent = 1;
    if (intPercent == 100) intPercent = 99;
  }
  const std::string strPercent = std::to_string(intPercent) + "%";

  const std::int32_t intWidth = platform::runtime::CLng(pic.TextWidth(strPercent));
  const std::int32_t intHeight = platform::runtime::CLng(pic.TextHeight(strPercent));
  // Dividing by 2.0 keeps the half of an odd text width until CLng rounds the result.
  const std::int32_t intX = platform::runtime::CLng(pic.ScaleWidth() / 2 - intWidth / 2.0);
  const std::int32_t intY = platform::runtime::CLng(pic.ScaleHeight() / 2 - intHeight / 2.0);

  // The text on a cleared patch, so that the previous percentage does not show through.
  pic.SetDrawMode(platform::toolkit::R2_COPYPEN);
  pic.Line(intX, intY, intX + intWidth, intY + intHeight, pic.BackColor(), platform::toolkit::LineKind::BoxFilled);
  pic.SetCurrentX(intX);
  pic.SetCurrentY(intY);
  pic.Print(strPercent);

  // The bar inverts what lies under it; at 0 the same fill in the back colour changes nothing.
  pic.SetDrawMode(platform::toolkit::R2_NOTXORPEN);
  if (sngFraction > 0) {
    pic.Line(0, 0, pic.ScaleWidth() * dblFraction, pic.ScaleHeight(), pic.ForeColor(),
             platform::toolkit::LineKind::BoxFilled);
  } else {
    pic.Line(0, 0, pic.ScaleWidth(), pic.ScaleHeight(), pic.BackColor(), platform::toolkit::LineKind::BoxFilled);
  }
  pic.Refresh();
}
