// The headless backend: no display, deterministic. Text is measured with a fixed model, drawing stays in the
// surfaces' records, and every modal form and message box is handed to a Driver — the test itself, or a response
// file in unattended runs.
//
// Text model (documented for users of transcripts and tests): a font of S points at 96 dpi draws every character
// S x 2/3 pixels wide (10 % wider when bold), a line is round(S x 1.6) pixels tall; a text's width is rounded to
// whole pixels. MS Sans Serif 8.25 thus gives 5.5 pixels a character and lines of 13 pixels (195 twips).
#pragma once

#include <optional>
#include <string>

#include "platform/toolkit/Toolkit.h"

namespace platform::toolkit::headless {

// Answers the prompts of a headless run.
class Driver {
 public:
  virtual ~Driver() = default;
  // The modal form waits for the user. Act on it through the toolkit's UserInput and return true, or return false
  // when there is nothing to do for it (the prompt is unanswered). The form's loop asks again while it stays open.
  virtual bool OnModal(Form& form) = 0;
  // The answer to a message box, or nullopt when there is none.
  virtual std::optional<int> OnMessageBox(const MessageBoxRequest& box) = 0;
  // Pending events are processed (DoEvents): the moment to act on modeless windows.
  virtual void OnEvents() {}
  // Why the last prompt went unanswered, for the report (may be empty).
  virtual std::string WhyUnanswered() const { return {}; }
};

struct HeadlessOptions {
  int screenWidthPixels = 800;
  int screenHeightPixels = 600;
  double twipsPerPixel = 15;  // 96 dpi
};

TextExtent HeadlessTextExtent(const Font& font, std::string_view line, double twipsPerPixel);

// What the headless backend does with a prompt nothing answers: the toolkit reports it and is abandoning from then
// on. A form is closed with its close box (QueryUnload with kFormControlMenu); a form that stays open after that
// raises PromptUnanswered out of its Show. A message box with one button is answered with it; one with a choice
// raises PromptUnanswered, since any answer would guess. While abandoning, unanswered boxes get the leaving
// answer (Cancel, Abort, No, OK) without a further report.
class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(HeadlessOptions options = {}) : options_(options) {}

  void SetDriver(Driver* driver) { driver_ = driver; }
  Driver* CurrentDriver() const { return driver_; }

  void Attach(Toolkit& toolkit) override { toolkit_ = &toolkit; }
  double ScreenWidth() const override { return options_.screenWidthPixels * options_.twipsPerPixel; }
  double ScreenHeight() const override { return options_.screenHeightPixels * options_.twipsPerPixel; }
  double TwipsPerPixelX() const override { return options_.twipsPerPixel; }
  double TwipsPerPixelY() const override { return options_.twipsPerPixel; }
  TextExtent MeasureText(const Font& font, std::string_view line) const override {
    return HeadlessTextExtent(font, line, options_.twipsPerPixel);
  }
  void SetMousePointer(int pointer) override { pointer_ = pointer; }
  void Beep() override { ++beeps_; }
  void RunModal(Form& form) override;
  int MessageBox(const MessageBoxRequest& box) override;
  void ProcessEvents() override;

  int MousePointer() const { return pointer_; }
  int Beeps() const { return beeps_; }

 private:
  std::string Why() const;
  HeadlessOptions options_;
  Toolkit* toolkit_ = nullptr;
  Driver* driver_ = nullptr;
  int pointer_ = kDefault;
  int beeps_ = 0;
};

}  // namespace platform::toolkit::headless
