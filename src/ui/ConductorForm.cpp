/*
 * Paints the full-screen backdrop and shows the status window and the modal dialogs for the
 * installation sequence. That sequence runs inside the backdrop's own load event, through
 * LoadHandler, so the handler has to be set before the window loads. The other windows are reached
 * through setup_.forms when an operation is called, not in the constructor, which itself runs
 * while Forms is being built.
 */
#include "ui/ConductorForm.h"

#include <algorithm>

#include "common/Pictures.h"
#include "common/Setup.h"
#include "common/WindowHelpers.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"
#include "ui/BeginForm.h"
#include "ui/Forms.h"
#include "ui/WelcomeForm.h"

namespace ui {

namespace tk = platform::toolkit;
using platform::runtime::CInt;
using platform::runtime::CLng;

namespace {

constexpr tk::Color kConductorBackColor = 0x00400000;

tk::FormDesign ConductorDesign() {
  tk::FormDesign d("frmConductor");
  d.Border(tk::kBSNone)
      .NoControlBox()
      .Maximized()
      .NotInTaskbar()
      .BackColor(kConductorBackColor)
      .ForeColor(tk::kColorBlack)
      .Scale(tk::kScalePixels)
      .AutoRedraw()
      .FillStyle(tk::kFSSolid)
      .WithFont(tk::Font{"Times New Roman", 24, true});
  d.minButton = d.maxButton = false;
  return d;
}

tk::FormDesign MessageDesign() {
  tk::FormDesign d("frmMessage", 5340, 900);
  d.Dialog().NoControlBox();
  return d;
}

}  // namespace

ConductorForm::ConductorForm(common::Setup& setup)
    : tk::Form(setup.toolkit, ConductorDesign()),
      lblDesignNote(*this, tk::Design("lblDesignNote", 120, 120, 4000, 600)
                               .Caption("The load handler of this window runs the whole installation.")
                               .WordWrap()
                               .Hidden()),
      lblDDE(*this, tk::Design("lblDDE", 120, 840, 1200, 300).Hidden()),
      setup_(setup) {}

void ConductorForm::Form_Load() {
  if (LoadHandler) LoadHandler();
}

// The caption is set first because PaintBackground prints whatever caption the window has at that
// moment.
void ConductorForm::ShowBackground() {
  SetCaption(setup_.strSetupCaption);
  Show();
  PaintBackground();
  Refresh();
}

void ConductorForm::PaintBackground() {
  const std::int32_t lngHeight = CLng(ScaleHeight());
  const std::int32_t lngWidth = CLng(ScaleWidth());
  // Blue falls by 255 over the whole height in rows two pixels apart, hence 510. At a height of
  // 480 the step is -1.0625, and the 240 steps down to the last row bring 255 to 0.
  const double dblStep = -510.0 / lngHeight;
  double dblBlue = 255;
  for (std::int32_t y = 0; y <= lngHeight; y += 2) {
    // The bands reach one pixel past the window's left edge and overlap their neighbours by a pixel.
    const int intBlue = std::clamp(static_cast<int>(CInt(dblBlue)), 0, 255);
    Line(-1, y - 1, lngWidth, y + 2, tk::RGB(0, 0, intBlue), tk::LineKind::BoxFilled);
    dblBlue += dblStep;
  }

  // The text is printed twice, black at 8 and then white at 4, so the second print lies over its
  // own shadow.
  const std::string strCaption = Caption();
  SetCurrentX(8);
  SetCurrentY(8);
  SetForeColor(tk::kColorBlack);
  Print(strCaption);
  SetCurrentX(4);
  SetCurrentY(4);
  SetForeColor(tk::QBColor(15));
  Print(strCaption);
}

// The text goes in before anything is measured, since the label sizes itself to it. With an icon
// 480 high the scale is 960; a label 1200 high raises it to 1200 + 240 = 1440, which puts the
// label's top at 120 and the icon's at 480.
void ConductorForm::ShowStatusMessage(std::string_view strMessage) {
  MessageForm& frm = setup_.forms->frmMessage;
  frm.lblMsg.SetCaption(std::string(strMessage));

  // A scale of the icon's height twice over keeps one line of text beside the icon; a taller text gets room for
  // itself and half the icon.
  frm.SetScaleHeight(2 * frm.imgMsg.Height());
  if (frm.lblMsg.Height() > frm.ScaleHeight()) {
    frm.SetScaleHeight(frm.lblMsg.Height() + 0.5 * frm.imgMsg.Height());
  }
  frm.imgMsg.SetTop(frm.ScaleHeight() / 2 - frm.imgMsg.Height() / 2);
  frm.lblMsg.SetTop(frm.ScaleHeight() / 2 - frm.lblMsg.Height() / 2);

  // Centring follows the sizing, as it depends on the final height.
  common::CenterForm(setup_, frm);
  frm.Show();
  frm.Refresh();
}

void ConductorForm::UnloadStatusMessage() { setup_.forms->frmMessage.Unload(); }

void ConductorForm::ShowWelcomeDialog() { setup_.forms->frmWelcome.Show(tk::kModal); }

// Modal, so the caller goes on only once the window has closed.
void ConductorForm::ShowBeginDialog() { setup_.forms->frmBegin.Show(tk::kModal); }

MessageForm::MessageForm(common::Setup& setup)
    : tk::Form(setup.toolkit, MessageDesign()),
      imgMsg(*this, tk::Design("imgMsg", 270, 210, 480, 480).WithPicture(common::SetupIcon())),
      lblMsg(*this, tk::Design("lblMsg", 945, 360, 4110, 195).AutoSize().WordWrap()) {}

}  // namespace ui
