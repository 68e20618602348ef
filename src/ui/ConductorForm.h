// The background window that covers the screen while the installer runs, and the small status window shown
// between dialogs. The background window's load handler is the main installation sequence, which the driver
// hands it; its operations show the other windows of this folder.
#pragma once

#include <functional>
#include <string_view>

#include "platform/toolkit/Form.h"

namespace common {
struct Setup;
}

namespace ui {

// frmConductor: borderless, maximised, no taskbar button, dark blue, pixel scale, drawing kept in memory.
class ConductorForm : public platform::toolkit::Form {
 public:
  explicit ConductorForm(common::Setup& setup);

  // A note for whoever maintains the window; never shown.
  platform::toolkit::Label lblDesignNote;
  // The client end of the Program Manager DDE conversation.
  platform::toolkit::Label lblDDE;

  // Run when the window loads: the main installation sequence. Without one, loading does nothing more.
  std::function<void()> LoadHandler;

  // Caption = the setup caption; shown modeless; gradient and caption painted; refreshed.
  void ShowBackground();
  // The blue-to-black gradient in overlapping two-pixel bands, and the caption with its shadow.
  void PaintBackground();
  // Shows frmMessage with the text (replacing the text when it is shown already).
  void ShowStatusMessage(std::string_view strMessage);
  void UnloadStatusMessage();
  void ShowWelcomeDialog();
  void ShowBeginDialog();

 protected:
  void Form_Load() override;

 private:
  common::Setup& setup_;
};

// frmMessage: a captionless fixed dialog with the setup icon and one wrapping label.
class MessageForm : public platform::toolkit::Form {
 public:
  explicit MessageForm(common::Setup& setup);

  platform::toolkit::Image imgMsg;
  platform::toolkit::Label lblMsg;
};

}  // namespace ui
