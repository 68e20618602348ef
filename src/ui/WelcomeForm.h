// frmWelcome: the first dialog. It greets the user with the application's name, warns that files in use cannot be
// replaced, and offers to go on (OK unloads it) or to leave the setup.
#pragma once

#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace ui {

class WelcomeForm : public platform::toolkit::Form {
 public:
  explicit WelcomeForm(common::Setup& setup);

  platform::toolkit::Shape shpWelcome;
  platform::toolkit::Image imgWelcome;
  platform::toolkit::Label lblWelcome;
  platform::toolkit::Label lblRunning;
  platform::toolkit::CommandButton cmdOK;
  platform::toolkit::CommandButton cmdExit;

 protected:
  void Form_Load() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;

 private:
  common::Setup& setup_;
};

}  // namespace ui
