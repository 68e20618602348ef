// frmBegin: the last dialog before anything is written. It shows the destination directory, lets the user change
// it (unless the setup forces the default), and starts the installation with the picture button, whose click
// unloads the window and so returns to the main sequence.
#pragma once

#include "common/PictureButton.h"
#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace ui {

class BeginForm : public platform::toolkit::Form {
 public:
  explicit BeginForm(common::Setup& setup);

  platform::toolkit::Label lblBegin;
  platform::toolkit::PictureBox picInstallContainer;
  platform::toolkit::PictureBox picInstall;
  platform::toolkit::Label lblInstallMsg;
  platform::toolkit::Frame fraDir;
  platform::toolkit::Label lblDestDir;
  platform::toolkit::CommandButton cmdChDir;
  platform::toolkit::CommandButton cmdExit;
  // Where cmdExit goes when the directory frame is hidden.
  platform::toolkit::LineControl linTopOfExitButtonIfNoDestDir;

  common::PictureButton& InstallButton() { return installButton_; }

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  void cmdChDir_Click();

  common::Setup& setup_;
  common::PictureButton installButton_;
};

}  // namespace ui
