// A picture drawn as a three-dimensional push button: a borderless picture box inside a borderless container on
// which the button's frame is drawn. It has a raised, a pressed and a focused look and is driven by the mouse and
// the space bar; its click runs the action it was made with. The install dialog and the conversion dialog both
// use one.
//
// The pressed marker is the picture's tag ("1" pressed, empty raised). Pressing moves the picture one pixel right
// and down, releasing moves it back; the frame always surrounds the picture's current place. Both picture boxes
// are expected in pixel scale.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/toolkit/Form.h"

namespace common {

class PictureButton {
 public:
  // Wires the focus, mouse, key and click events of both boxes. The button lives as long as the form's controls.
  PictureButton(platform::toolkit::Form& form, platform::toolkit::PictureBox& container,
                platform::toolkit::PictureBox& picture, std::function<void()> clickAction);
  PictureButton(const PictureButton&) = delete;
  PictureButton& operator=(const PictureButton&) = delete;

  // Draws the frame for a picture whose top-left corner is at (x, y) of the container.
  void DrawButtonFrame(std::int16_t x, std::int16_t y);
  void DrawButtonRaised();
  void DrawButtonPressed();
  void RefreshPictureButton(bool fFocus, bool fFrame);
  // Raised and without the focus look, as a freshly loaded window shows it.
  void ResetPictureButton();
  // (x, y) in container coordinates lies on the picture.
  bool fPointInPicture(double x, double y);
  bool fPicturePressed();
  bool fMouseIsDown() const { return fMouseIsDown_; }

 private:
  void SetPressed(bool fPressed);
  void OnMouseDown();
  void OnMouseMove(double x, double y);
  void OnMouseUp();
  void OnKeyDown(int keyCode);
  void OnKeyUp(int keyCode);

  platform::toolkit::Form& form_;
  platform::toolkit::PictureBox& container_;
  platform::toolkit::PictureBox& picture_;
  std::function<void()> clickAction_;
  bool fMouseIsDown_ = false;
};

}  // namespace common
