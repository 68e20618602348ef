// The removal in real windows: a progress window while the changes are undone (the caption, the change being
// undone, a percentage bar) and a closing message box with what was taken back. Written against the toolkit
// alone, so the same code runs headless in tests; the program uses it only when it shows real windows, since a
// closing box would otherwise be one more prompt that every response file has to answer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/toolkit/Controls.h"
#include "platform/toolkit/Form.h"
#include "remove/Remover.h"

namespace platform::toolkit {
class Toolkit;
}

namespace tools::remove {

// frmRemoval: which change is being undone, and how far the removal has come. It has no Cancel: a removal cut
// short leaves the installation half there (running it again finishes it), so the close box does nothing.
class RemovalForm : public platform::toolkit::Form {
 public:
  explicit RemovalForm(platform::toolkit::Toolkit& toolkit);

  platform::toolkit::Label lblAction;
  platform::toolkit::PictureBox picStatus;

  // The bar at a fraction 0..1, with its percentage in the middle.
  void ShowProgress(double fraction);

 protected:
  void Form_QueryUnload(int& cancel, int unloadMode) override;
};

// The closing box's text: what was taken back, and every change that had to be kept.
std::string RemovalClosingText(const RemovalSummary& summary, const std::vector<std::string>& kept);

// A RemovalProgress shown in the toolkit's windows; it also passes everything on to `next` (the line on standard
// error) when given. The window appears at the first change undone, after the user has confirmed.
class WindowRemovalProgress : public RemovalProgress {
 public:
  WindowRemovalProgress(platform::toolkit::Toolkit& toolkit, RemovalProgress* next = nullptr);

  void Undoing(std::size_t number, std::size_t total, const std::string& what) override;
  void Kept(const std::string& why) override;
  void Finished(const RemovalSummary& summary) override;

  // A line the program reports; those of a removal under way are kept for the box of a removal that stops.
  void Noted(const std::string& line);
  // After the removal: one that had begun and did not reach its end (the registry could not be saved) takes its
  // window down and shows the lines that say why. Nothing when it never began or was finished.
  void Ended();

  RemovalForm& Window() { return frmRemoval_; }

 private:
  platform::toolkit::Toolkit& toolkit_;
  RemovalProgress* next_;
  RemovalForm frmRemoval_;
  std::vector<std::string> kept_;
  std::vector<std::string> noted_;
  bool begun_ = false;
  bool finished_ = false;
};

}  // namespace tools::remove
