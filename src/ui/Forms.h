// The installer's windows, one object each, made when the installer starts and living until it ends. A form that
// is not loaded has no window; loading it gives it its designed look again.
//
// Each form is declared in its own header (ui/ConductorForm.h, ui/WelcomeForm.h, ...), all included here, so that
// `setup.forms->frmConductor` is a complete form wherever Forms.h is. To add a form: include its header, add an
// owner and a reference below, and make it in Forms.cpp.
#pragma once

#include <memory>

#include "ui/BeginForm.h"
#include "ui/ConductorForm.h"
#include "ui/PathForm.h"
#include "ui/WelcomeForm.h"

namespace common {
struct Setup;
}

namespace ui {

class MachineFileSystemView;

struct Forms {
  explicit Forms(common::Setup& setup);
  ~Forms();
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;

 private:
  common::Setup& setup_;
  // The drive and directory lists see the target machine, unless the toolkit was given another view first.
  std::unique_ptr<MachineFileSystemView> fileSystemView_;
  std::unique_ptr<ConductorForm> conductor_;
  std::unique_ptr<MessageForm> message_;
  std::unique_ptr<WelcomeForm> welcome_;
  std::unique_ptr<BeginForm> begin_;
  std::unique_ptr<PathForm> path_;

 public:
  ConductorForm& frmConductor;
  MessageForm& frmMessage;
  WelcomeForm& frmWelcome;
  BeginForm& frmBegin;
  PathForm& frmPath;
};

}  // namespace ui
