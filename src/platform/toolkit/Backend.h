// What a backend does for the toolkit: real windows (qt/) or none at all (headless/). Forms never see it; the
// toolkit calls it when windows appear, change, wait for the user, or need text measured.
#pragma once

#include <string_view>

#include "platform/toolkit/Constants.h"
#include "platform/toolkit/MessageBox.h"

namespace platform::toolkit {

class Form;
class Toolkit;

struct TextExtent {
  double width = 0;   // twips
  double height = 0;  // twips, one line
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by the toolkit that owns this backend.
  virtual void Attach(Toolkit& toolkit) = 0;

  // The screen, in twips.
  virtual double ScreenWidth() const = 0;
  virtual double ScreenHeight() const = 0;
  virtual double TwipsPerPixelX() const = 0;
  virtual double TwipsPerPixelY() const = 0;

  // One line of text in the font (no line breaks inside).
  virtual TextExtent MeasureText(const Font& font, std::string_view line) const = 0;

  virtual void SetMousePointer(int pointer) = 0;
  virtual void Beep() = 0;

  // Life of a window. Invalidate: a property, a control or the drawing of the form changed; Refresh: paint now.
  virtual void FormLoaded(Form&) {}
  virtual void FormUnloaded(Form&) {}
  virtual void FormShown(Form&) {}
  virtual void FormHidden(Form&) {}
  virtual void Invalidate(Form&) {}
  virtual void Refresh(Form&) {}

  // Runs the event loop of a modal form until it is hidden or unloaded. Exceptions raised by event handlers pass
  // through untouched.
  virtual void RunModal(Form& form) = 0;
  // Shows a modal message box and answers with the number of the button pressed.
  virtual int MessageBox(const MessageBoxRequest& request) = 0;
  // Lets pending events (input to modeless windows, repaints) be processed, then returns.
  virtual void ProcessEvents() = 0;
};

}  // namespace platform::toolkit
