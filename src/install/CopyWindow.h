// The copy progress window frmCopy, and the progress bar every progress window draws with UpdateProgress.
//
// The Cancel button acts only when the copying code lets the window system run (once after every file line);
// pressing it asks whether to leave the installation.
#pragma once

#include "common/ProgressBar.h"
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

using common::UpdateProgress;

// Centres frmCopy, shows it without making it modal, repaints it and gives its Cancel button the focus.
void ShowCopyWindow(common::Setup& setup);
void UnloadCopyWindow(common::Setup& setup);

}  // namespace install
