/*
 * Runs modal forms and message boxes without a display by asking the driver first and falling back
 * to a fixed way out. An unanswered prompt is reported through the toolkit, with the driver's
 * reason from Why(), unless the toolkit is already abandoning. Attach() must have set toolkit_
 * before a prompt goes unanswered, while the driver may be null.
 */
#include "platform/toolkit/headless/HeadlessBackend.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Text.h"

namespace platform::toolkit::headless {
namespace {

std::string WithTexts(const Form& form) {
  std::string out = DescribeForm(form);
  const auto texts = VisibleTexts(form);
  if (texts.empty()) return out;
  out += " showing";
  bool first = true;
  for (const auto& [name, t] : texts) {
    out += first ? " " : "; ";
    first = false;
    std::string line;
    for (char c : t) line += c == '\n' ? ' ' : c;
    out += name + " \"" + line + "\"";
  }
  return out;
}

}  // namespace

TextExtent HeadlessTextExtent(const Font& font, std::string_view line, double twipsPerPixel) {
  // Three characters at 8.25 points measure 16.5 pixels, rounded to 17, or 255 twips at 15 a
  // pixel; in bold they measure 18.15, rounded to 18, or 270 twips.
  const double charPixels = font.size * 2.0 / 3.0 * (font.bold ? 1.1 : 1.0);
  const double widthPixels = std::round(static_cast<double>(text::AnsiLength(line)) * charPixels);
  const double heightPixels = std::round(font.size * 1.6);
  return {widthPixels * twipsPerPixel, heightPixels * twipsPerPixel};
}

std::string HeadlessBackend::Why() const {
  const std::string why = driver_ ? driver_->WhyUnanswered() : std::string();
  return why.empty() ? why : " (" + why + ")";
}

void HeadlessBackend::RunModal(Form& form) {
  bool closing = false;
  while (form.Loaded() && form.Visible()) {
    // Once closing is set the driver is not asked again, so a form that refuses to close ends in
    // the exception below instead of looping forever.
    if (!closing && driver_ && driver_->OnModal(form)) continue;
    if (closing) {
      throw PromptUnanswered("unanswered " + DescribeForm(form) + " stays open after its close box");
    }
    if (!toolkit_->Abandoning()) toolkit_->ReportUnanswered("no answer for " + WithTexts(form) + Why());
    closing = true;
    toolkit_->User().Close(form);
  }
}

int HeadlessBackend::MessageBox(const MessageBoxRequest& box) {
  const std::vector<int> buttons = MessageBoxButtons(box.style);
  std::string problem;
  if (driver_) {
    if (const std::optional<int> answer = driver_->OnMessageBox(box)) {
      if (std::find(buttons.begin(), buttons.end(), *answer) != buttons.end()) return *answer;
      // An answer the box does not offer counts as no answer, and this text replaces the usual
      // report.
      problem = "answer " + std::to_string(*answer) + " is not a button of " + DescribeMessageBox(box);
    }
  }
  if (toolkit_->Abandoning()) return MessageBoxLeavingAnswer(box.style);
  if (problem.empty()) problem = "no answer for " + DescribeMessageBox(box) + Why();
  toolkit_->ReportUnanswered(problem);
  if (buttons.size() == 1) return buttons.front();
  throw PromptUnanswered(problem);
}

void HeadlessBackend::ProcessEvents() {
  if (driver_) driver_->OnEvents();
}

}  // namespace platform::toolkit::headless
