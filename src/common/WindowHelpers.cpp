#include "common/WindowHelpers.h"

#include "common/Setup.h"
#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"

namespace common {

namespace tk = platform::toolkit;
using platform::runtime::CLng;

void CenterForm(Setup& setup, tk::Form& frm) {
  SetBusyCursor(setup, kBusyOn);
  const tk::Screen& screen = setup.toolkit.TheScreen();
  // Whole twips, then integer division, so that odd sizes land where the window system would put them.
  const std::int32_t lngTop = CLng(screen.Height() * 0.85) / 2 - CLng(frm.Height()) / 2;
  const std::int32_t lngLeft = CLng(screen.Width()) / 2 - CLng(frm.Width()) / 2;
  frm.SetTop(lngTop);
  frm.SetLeft(lngLeft);
  SetBusyCursor(setup, kBusyOff);
}

void Draw3DLine(Setup& /*setup*/, tk::Surface& frm, std::int16_t intLeft, std::int16_t intTop, std::int16_t intWidth) {
  constexpr int kLineOffset = 20;
  constexpr int kOverhang = 5;
  frm.Line(intLeft, intTop, intLeft + intWidth, intTop, tk::kButtonShadow);
  // The highlight runs back from just past the shadow line's right end to just before its left end.
  const double dblRight = frm.CurrentX() + kOverhang;
  frm.Line(dblRight, intTop + kLineOffset, intLeft - kOverhang, intTop + kLineOffset, tk::k3DHighlight);
}

void SetBusyCursor(Setup& setup, std::int16_t intPointer) {
  tk::Screen& screen = setup.toolkit.TheScreen();
  switch (intPointer) {
    case kBusyOn:
      ++setup.busyCursor.intBusyCount;
      break;
    case kBusyOff:
      if (setup.busyCursor.intBusyCount > 0) --setup.busyCursor.intBusyCount;
      break;
    default:
      screen.SetMousePointer(intPointer);
      return;
  }
  screen.SetMousePointer(setup.busyCursor.intBusyCount > 0 ? tk::kHourglass : tk::kDefault);
}

}  // namespace common
