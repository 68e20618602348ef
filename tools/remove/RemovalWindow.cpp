/*
 * Shows a removal's progress in a small window and its outcome in a message box. The remover calls
 * Undoing before each change it tries, Kept for each one it has to leave, and Finished at its
 * normal end; each call goes to the next watcher first. The form is loaded at the first Undoing,
 * and the flags begun_ and finished_ decide what the later calls still do. Ended must follow the
 * removal, since a run that returns early never reaches Finished.
 */
#include "remove/RemovalWindow.h"

#include <algorithm>
#include <cmath>

#include "platform/toolkit/Constants.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"
#include "remove/Removal.h"

namespace tools::remove {

namespace tk = platform::toolkit;

namespace {

const tk::Color kBarColor = tk::RGB(0, 0, 128);
const tk::Color kPaperColor = tk::RGB(255, 255, 255);
// A box is no place for a long list: the rest are on standard error.
constexpr std::size_t kKeptShown = 10;

tk::FormDesign RemovalDesign() {
  tk::FormDesign d("frmRemoval", 5910, 1290);
  d.Dialog().Caption(kRemovalTitle);
  return d;
}

}  // namespace

RemovalForm::RemovalForm(tk::Toolkit& toolkit)
    : tk::Form(toolkit, RemovalDesign()),
      lblAction(*this, tk::Design("lblAction", 168, 180, 5592, 195)),
      picStatus(*this, tk::Design("picStatus", 168, 540, 5592, 384)
                           .AutoRedraw()
                           .ForeColor(kBarColor)
                           .BackColor(kPaperColor)
                           .NoTabStop()) {}

void RemovalForm::ShowProgress(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Rounded down, so 0.999 still reads 99% and 100% appears only at a full bar.
  const std::string percent = std::to_string(static_cast<int>(std::floor(100 * fraction))) + "%";
  picStatus.Cls();
  // The percentage in the bar's colour, then the bar drawn over it inverting what lies beneath, so that the
  // figure stays readable on both sides of the bar's end.
  picStatus.SetDrawMode(tk::R2_COPYPEN);
  picStatus.SetCurrentX((picStatus.ScaleWidth() - picStatus.TextWidth(percent)) / 2);
  picStatus.SetCurrentY((picStatus.ScaleHeight() - picStatus.TextHeight(percent)) / 2);
  picStatus.Print(percent);
  if (fraction > 0) {
    picStatus.SetDrawMode(tk::R2_NOTXORPEN);
    // NOTXOR of the bar's colour with white paper gives the bar's colour, and with the figure in
    // that same colour gives white, so ForeColor and the fill must stay equal.
    picStatus.Line(0, 0, picStatus.ScaleWidth() * fraction, picStatus.ScaleHeight(), kBarColor,
                   tk::LineKind::BoxFilled);
    picStatus.SetDrawMode(tk::R2_COPYPEN);
  }
  picStatus.Refresh();
}

void RemovalForm::Form_QueryUnload(int& cancel, int unloadMode) {
  // Only an unload asked for by the code passes, which Finished and Ended rely on to take the
  // window down.
  if (unloadMode != tk::kFormCode) cancel = 1;
}

std::string RemovalClosingText(const RemovalSummary& summary, const std::vector<std::string>& kept) {
  RemovalSummary taken = summary;
  // With kept at zero DescribeRemoval leaves out its own "(listed above)" ending, which would be
  // wrong in a box that lists the changes below.
  taken.kept = 0;
  std::string what = DescribeRemoval(taken);  // "took back ..."
  if (summary.kept == 0) return "The removal is complete: it " + what + ".";
  std::string text = "The removal is incomplete: it " + what + ", and " + std::to_string(summary.kept) +
                     (summary.kept == 1 ? " change is" : " changes are") + " still on the machine:\n";
  for (std::size_t i = 0; i < kept.size() && i < kKeptShown; ++i) text += "\n" + kept[i];
  // With 12 kept changes the box lists ten and adds "(and 2 more)".
  if (kept.size() > kKeptShown) text += "\n(and " + std::to_string(kept.size() - kKeptShown) + " more)";
  return text;
}

WindowRemovalProgress::WindowRemovalProgress(tk::Toolkit& toolkit, RemovalProgress* next)
    : toolkit_(toolkit), next_(next), frmRemoval_(toolkit) {}

void WindowRemovalProgress::Undoing(std::size_t number, std::size_t total, const std::string& what) {
  if (next_) next_->Undoing(number, total, what);
  if (!begun_) {
    begun_ = true;
    frmRemoval_.Load();
    tk::Screen& screen = toolkit_.TheScreen();
    frmRemoval_.Move((screen.Width() - frmRemoval_.Width()) / 2, (screen.Height() - frmRemoval_.Height()) / 2);
    frmRemoval_.Show(tk::kModeless);
  }
  frmRemoval_.lblAction.SetCaption("Removing " + what);
  // The number counts from 1 and its change is not done yet: change 3 of 8 shows 2/8, 25%. Zero
  // would wrap around, as the type is unsigned.
  frmRemoval_.ShowProgress(total == 0 ? 0.0 : static_cast<double>(number - 1) / static_cast<double>(total));
  frmRemoval_.Refresh();
  // The removal holds this thread between calls, so pending window events are handled here.
  toolkit_.DoEvents();
}

void WindowRemovalProgress::Kept(const std::string& why) {
  if (next_) next_->Kept(why);
  kept_.push_back(why);
}

void WindowRemovalProgress::Finished(const RemovalSummary& summary) {
  if (next_) next_->Finished(summary);
  // Set before the box opens, so that a later Ended shows no second one.
  finished_ = true;
  if (begun_) {
    frmRemoval_.ShowProgress(1.0);
    frmRemoval_.Unload();
  }
  toolkit_.MsgBox(RemovalClosingText(summary, kept_),
                  summary.kept == 0 ? tk::MB_ICONINFORMATION : tk::MB_ICONEXCLAMATION);
}

void WindowRemovalProgress::Noted(const std::string& line) {
  if (begun_ && !finished_) noted_.push_back(line);
}

void WindowRemovalProgress::Ended() {
  // Reached with work to do when saving the registry failed. Of 13 noted lines the box shows the
  // last ten, from index 3.
  if (!begun_ || finished_) return;
  finished_ = true;
  frmRemoval_.Unload();
  std::string text = "The removal stopped before its end.";
  if (!noted_.empty()) text += "\n";
  // The last lines are the ones that say why.
  for (std::size_t i = noted_.size() > kKeptShown ? noted_.size() - kKeptShown : 0; i < noted_.size(); ++i)
    text += "\n" + noted_[i];
  toolkit_.MsgBox(text, tk::MB_ICONEXCLAMATION);
}

}  // namespace tools::remove
