/*
 * Greets the user and waits for a decision. Form_Load works in a fixed order: the captions come
 * first because the window's width depends on its title, then the controls are placed by the final
 * width, and the window is centred last. OK merely unloads the form, which lets the setup go on;
 * Exit and closing the window go through the common quit functions.
 */
#include "ui/WelcomeForm.h"

#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"
#include "common/Pictures.h"

namespace ui {

namespace tk = platform::toolkit;
using common::LoadMessageText;
using platform::runtime::CInt;
using platform::runtime::CLng;

namespace {

tk::FormDesign WelcomeDesign() {
  tk::FormDesign d("frmWelcome", 6435, 3255);
  d.Dialog().AutoRedraw().Bold();
  return d;
}

}  // namespace

WelcomeForm::WelcomeForm(common::Setup& setup)
    : tk::Form(setup.toolkit, WelcomeDesign()),
      shpWelcome(*this, tk::Design("shpWelcome", 210, 135, 6015, 2250).BorderColor(tk::kColorBlack).BorderWidth(2)),
      imgWelcome(*this, tk::Design("imgWelcome", 630, 330, 480, 480).WithPicture(common::SetupIcon())),
      lblWelcome(*this, tk::Design("lblWelcome", 1305, 330, 4800, 195).AutoSize().WordWrap()),
      lblRunning(*this, tk::Design("lblRunning", 435, 915, 5535, 195).AutoSize().WordWrap()),
      cmdOK(*this, tk::Design("cmdOK", 1470, 2655, 1440, 420).Default()),
      cmdExit(*this, tk::Design("cmdExit", 3705, 2655, 1440, 420).Cancel()),
      setup_(setup) {
  cmdOK.OnClick = [this] { Unload(); };
  cmdExit.OnClick = [this] { common::QuitSetup(setup_, *this, common::kExitUserLeft); };
}

void WelcomeForm::Form_Load() {
  cmdExit.SetCaption(LoadMessageText(703));
  cmdOK.SetCaption(LoadMessageText(714));
  lblRunning.SetCaption(LoadMessageText(718));
  SetCaption(setup_.strSetupCaption);

  // A long name widens the window so that its caption stays readable beside room for two buttons.
  const std::int32_t lngWidthNeeded = CLng(TextWidth(Caption()) + 2 * cmdOK.Width());
  // The window is widened when needed but not narrowed.
  if (lngWidthNeeded > Width()) SetWidth(lngWidthNeeded);

  lblWelcome.SetCaption(LoadMessageText(200, setup_.strAppName));

  // With a ScaleWidth of 6435 the frame lands at (6435 - 6015) / 2 = 210.
  shpWelcome.SetLeft(CLng(ScaleWidth() - shpWelcome.Width()) / 2);
  // The two buttons and a gap of half a button are centred as one group: 2160 + 1440 = 3600 wide,
  // so at a ScaleWidth of 6435 OK starts at 1417 and Exit at 3577.
  cmdOK.SetLeft(CLng(ScaleWidth() - 1.5 * cmdOK.Width() - cmdExit.Width()) / 2);
  cmdExit.SetLeft(cmdOK.Left() + 1.5 * cmdOK.Width());

  // The line sticks out 50 beyond the frame on both sides and runs half a button's height above
  // the buttons, at 2655 - 210 = 2445.
  common::Draw3DLine(setup_, *this, CInt(shpWelcome.Left() - 50), CInt(CLng(cmdOK.Top()) - CLng(cmdOK.Height()) / 2),
                     CInt(shpWelcome.Width() + 100));
  common::CenterForm(setup_, *this);
}

void WelcomeForm::Form_QueryUnload(int& cancel, int unloadMode) {
  common::QuitUnlessUnloadedByCode(setup_, *this, cancel, unloadMode);
}

}  // namespace ui
