/*
 * Turns toolkit events into the look and the action of a push button. A press or release first
 * changes the marker in the picture's tag, then has the frame redrawn and the picture moved.
 * DrawButtonFrame reads that marker and the form's active control, so both must be settled before
 * it runs. The pressed and raised drawings shift the picture one pixel each way and so have to
 * alternate. A mouse click reaches the action through the picture's click event, the space bar
 * through its key-up.
 */
#include "common/PictureButton.h"

#include "platform/runtime/Convert.h"
#include "platform/toolkit/Toolkit.h"

namespace common {

namespace tk = platform::toolkit;
using platform::runtime::CInt;

namespace {
constexpr const char* kPressedMarker = "1";
}  // namespace

// The handlers capture this, so the object must stay in place while the boxes can raise events.
// clickAction is called without a test and must hold a callable.
PictureButton::PictureButton(tk::Form& form, tk::PictureBox& container, tk::PictureBox& picture,
                             std::function<void()> clickAction)
    : form_(form), container_(container), picture_(picture), clickAction_(std::move(clickAction)) {
  container_.OnGotFocus = [this] { picture_.SetFocus(); };
  picture_.OnGotFocus = [this] { RefreshPictureButton(true, true); };
  picture_.OnLostFocus = [this] { RefreshPictureButton(false, true); };
  picture_.OnMouseDown = [this](int, int, double, double) { OnMouseDown(); };
  picture_.OnMouseMove = [this](int, int, double x, double y) { OnMouseMove(x, y); };
  picture_.OnMouseUp = [this](int, int, double, double) { OnMouseUp(); };
  picture_.OnKeyDown = [this](int& keyCode, int) { OnKeyDown(keyCode); };
  picture_.OnKeyUp = [this](int& keyCode, int) { OnKeyUp(keyCode); };
  picture_.OnClick = [this] { clickAction_(); };
}

bool PictureButton::fPicturePressed() { return !picture_.Tag().empty(); }

void PictureButton::SetPressed(bool fPressed) { picture_.SetTag(fPressed ? kPressedMarker : ""); }

void PictureButton::DrawButtonFrame(std::int16_t x, std::int16_t y) {
  const double dblWidth = picture_.Width();
  const double dblHeight = picture_.Height();
  int intX = x;
  int intY = y;
  int intRight = 0;
  int intBottom = 0;

  // The old frame has to go first: its place differs between the raised, pressed and focused
  // looks.
  container_.Cls();
  // For x = 10 and a width of 32 the outer edges fall on 9 and 43. With the focus they move out by
  // one, to 8 and 44, just inside the dark box drawn at 7 and 45.
  if (form_.ActiveControl() == &picture_) {
    container_.Line(intX - 3, intY - 3, intX - 3 + dblWidth + 6, intY - 3 + dblHeight + 6, tk::k3DDKShadow,
                    tk::LineKind::Box);
    intRight = CInt(intX + dblWidth + 1);
    intBottom = CInt(intY + dblHeight + 1);
    --intX;
    --intY;
  } else {
    intRight = CInt(intX + dblWidth);
    intBottom = CInt(intY + dblHeight);
  }

  const int L = intX - 1;
  const int T = intY - 1;
  const int R = intRight + 1;
  const int B = intBottom + 1;
  if (fPicturePressed()) {
    container_.Line(L, T, R, B, tk::kButtonShadow, tk::LineKind::Box);
  } else {
    container_.Line(L, B, R, B, tk::k3DDKShadow);
    container_.Line(R, B, R, T, tk::k3DDKShadow);
    container_.Line(intX, intBottom, intRight, intBottom, tk::kButtonShadow);
    container_.Line(intRight, intBottom, intRight, intY, tk::kButtonShadow);
    container_.Line(L, B, L, T, tk::k3DHighlight);
    container_.Line(L, T, R, T, tk::k3DHighlight);
  }
}

// Undoes one DrawButtonPressed. The frame is drawn for the place the picture is about to take, and
// the move follows.
void PictureButton::DrawButtonRaised() {
  const double dblLeft = picture_.Left();
  const double dblTop = picture_.Top();
  DrawButtonFrame(CInt(dblLeft - 1), CInt(dblTop - 1));
  picture_.Move(dblLeft - 1, dblTop - 1);
}

void PictureButton::DrawButtonPressed() {
  // The focus comes first so that DrawButtonFrame finds the picture active and adds the focus box.
  // No frame is asked for here, since the one for the shifted place follows.
  RefreshPictureButton(true, false);
  const double dblLeft = picture_.Left();
  const double dblTop = picture_.Top();
  DrawButtonFrame(CInt(dblLeft + 1), CInt(dblTop + 1));
  picture_.Move(dblLeft + 1, dblTop + 1);
}

void PictureButton::RefreshPictureButton(bool fFocus, bool fFrame) {
  if (fFocus) picture_.SetFocus();
  if (fFrame) DrawButtonFrame(CInt(picture_.Left()), CInt(picture_.Top()));
  if (fFocus) {
    // While the picture has the focus, Enter must not press another button of the window.
    for (tk::Control* control : form_.Controls()) {
      if (auto* button = dynamic_cast<tk::CommandButton*>(control)) button->SetDefault(false);
    }
  }
}

void PictureButton::ResetPictureButton() {
  SetPressed(false);
  RefreshPictureButton(false, true);
}

bool PictureButton::fPointInPicture(double x, double y) {
  const double dblLeft = picture_.Left();
  const double dblTop = picture_.Top();
  return dblLeft <= x && x < dblLeft + picture_.Width() && dblTop <= y && y < dblTop + picture_.Height();
}

void PictureButton::OnMouseDown() {
  // A press already held by the space bar is left alone; fMouseIsDown_ then stays false, so
  // OnMouseMove ignores it.
  if (fPicturePressed()) return;
  SetPressed(true);
  fMouseIsDown_ = true;
  DrawButtonPressed();
}

void PictureButton::OnMouseMove(double x, double y) {
  if (!fMouseIsDown_) return;
  // The event counts from the picture's corner, which shifts with each press and release; adding
  // the current corner gives container coordinates. With the picture at 11 and 32 wide, x = 31
  // gives 42, still inside, and x = 32 gives 43, outside.
  const int intX = CInt(x + picture_.Left());
  const int intY = CInt(y + picture_.Top());
  const bool fInside = fPointInPicture(intX, intY);
  if (fPicturePressed() && !fInside) {
    SetPressed(false);
    DrawButtonRaised();
  } else if (!fPicturePressed() && fInside) {
    SetPressed(true);
    DrawButtonPressed();
  }
}

void PictureButton::OnMouseUp() {
  // After a drag off the picture the button is already raised; drawing it so again would move the
  // picture one pixel too far.
  if (fPicturePressed()) {
    SetPressed(false);
    DrawButtonRaised();
  }
  SetPressed(false);
  fMouseIsDown_ = false;
}

void PictureButton::OnKeyDown(int keyCode) {
  // Repeated key-downs while the space bar is held find the marker set, so the picture shifts only
  // once.
  if (keyCode == tk::VK_SPACE && !fPicturePressed()) {
    SetPressed(true);
    DrawButtonPressed();
  } else if (keyCode == tk::VK_ESCAPE && fPicturePressed()) {
    // With the marker cleared, the later release of the space bar runs no action.
    SetPressed(false);
    DrawButtonRaised();
  }
}

void PictureButton::OnKeyUp(int keyCode) {
  if (keyCode == tk::VK_SPACE && fPicturePressed()) {
    SetPressed(false);
    DrawButtonRaised();
    clickAction_();
  }
}

}  // namespace common
