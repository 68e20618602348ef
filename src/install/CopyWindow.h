// The copy progress window frmCopy, and the progress bar every progress window draws with UpdateProgress.
//
// The Cancel button acts only when the copying code lets the window system run (once after every file line);
// pressing it asks whether to leave the installation.
#pragma once

#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace install {

// frmCopy: the destination path of the file being installed and a percentage bar.
class CopyForm : public platform::toolkit::Form {
 public:
  explicit CopyForm(common::Setup& setup);

  platform::toolkit::Label lblCopy;
  platform::toolkit::Label lblDestFile;
  platform::toolkit::PictureBox picStatus;
  platform::toolkit::CommandButton cmdExit;

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  common::Setup& setup_;
};

// Paints a bar over the fraction (0 to 1) of the picture box, with the percentage centred on it; the part of the
// text under the bar appears inverted. The text holds back 0 % and 100 % (shown as 1 % and 99 %) unless fShowEnds
// is set, so that a bar in progress never claims to be untouched or finished. The bar itself follows the raw
// fraction, clipped at the box's edge.
void UpdateProgress(common::Setup& setup, platform::toolkit::PictureBox& pic, float sngFraction,
                    bool fShowEnds = false);

// Centres frmCopy, shows it without making it modal, repaints it and gives its Cancel button the focus.
void ShowCopyWindow(common::Setup& setup);
void UnloadCopyWindow(common::Setup& setup);

}  // namespace install
