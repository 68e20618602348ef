// The toolkit in real windows (Qt 6 Widgets). Each loaded form is a top-level window and each control a widget of
// its kind, placed by twips at the screen's resolution; what the user does in them reaches the forms through the
// toolkit's UserInput, as an unattended driver's actions do, so observers and transcripts see it alike.
//
// This header is free of Qt. Programs reach the backend through its module (RealWindows.h); tests that drive the
// windows themselves link the module and use these classes directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Environment.h"
#include "platform/toolkit/Backend.h"
#include "platform/toolkit/Constants.h"
#include "platform/toolkit/RealWindows.h"

namespace platform::toolkit::qt {

using PictureBitmap = platform::toolkit::PictureBitmap;
using PictureSource = platform::toolkit::PictureSource;
using platform::toolkit::kTransparentPixel;

struct QtOptions {
  PictureSource pictures;
};

// Whether windows can be opened: a Qt platform is named (QT_QPA_PLATFORM), or an X11 or Wayland display is.
bool DisplayAvailable(const EnvironmentLookup& environment = HostEnvironment());

// The process's one Qt application object. Open creates it (given only the program's name, never the program's
// command line, which Qt would otherwise read its own options from), or adopts the one that exists; it answers
// nullptr when no display is available. It must outlive every QtBackend made on it.
class QtDisplay {
 public:
  static std::unique_ptr<QtDisplay> Open(std::string programName,
                                         const EnvironmentLookup& environment = HostEnvironment());
  QtDisplay(const QtDisplay&) = delete;
  QtDisplay& operator=(const QtDisplay&) = delete;
  ~QtDisplay();

  struct State;

 private:
  explicit QtDisplay(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class QtBackend : public Backend {
 public:
  explicit QtBackend(QtDisplay& display, QtOptions options = {});
  QtBackend(const QtBackend&) = delete;
  QtBackend& operator=(const QtBackend&) = delete;
  ~QtBackend() override;

  void Attach(Toolkit& toolkit) override;
  double ScreenWidth() const override;
  double ScreenHeight() const override;
  double TwipsPerPixelX() const override;
  double TwipsPerPixelY() const override;
  TextExtent MeasureText(const Font& font, std::string_view line) const override;
  void SetMousePointer(int pointer) override;
  void Beep() override;
  void FormLoaded(Form& form) override;
  void FormUnloaded(Form& form) override;
  void FormShown(Form& form) override;
  void FormHidden(Form& form) override;
  void Invalidate(Form& form) override;
  void Refresh(Form& form) override;
  void RunModal(Form& form) override;
  int MessageBox(const MessageBoxRequest& request) override;
  void ProcessEvents() override;

  // The backend keeps the display it was made with alive from then on.
  void Adopt(std::unique_ptr<QtDisplay> display) { display_ = std::move(display); }

  struct Impl;
  Impl& Internals() { return *impl_; }

 private:
  std::unique_ptr<QtDisplay> display_;  // declared first: the windows go before the application object
  std::unique_ptr<Impl> impl_;
};

// Real windows when a display is available (the backend then owns the application object), else nullptr so that
// the program runs headless.
std::unique_ptr<QtBackend> CreateQtBackend(std::string programName, QtOptions options = {},
                                           const EnvironmentLookup& environment = HostEnvironment());

}  // namespace platform::toolkit::qt
