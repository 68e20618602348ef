/*
 * Builds and owns the installer's windows, exposes them as references, and lends the toolkit a
 * view of the machine's files for as long as this object lives.
 */
#include "ui/Forms.h"

#include "common/Setup.h"
#include "platform/toolkit/Toolkit.h"
#include "ui/BeginForm.h"
#include "ui/ConductorForm.h"
#include "ui/MachineFileSystemView.h"
#include "ui/PathForm.h"
#include "ui/WelcomeForm.h"

namespace ui {

Forms::Forms(common::Setup& setup)
    : setup_(setup),
      fileSystemView_(std::make_unique<MachineFileSystemView>(setup.machine, setup.files)),
      conductor_(std::make_unique<ConductorForm>(setup)),
      message_(std::make_unique<MessageForm>(setup)),
      welcome_(std::make_unique<WelcomeForm>(setup)),
      begin_(std::make_unique<BeginForm>(setup)),
      path_(std::make_unique<PathForm>(setup)),
      frmConductor(*conductor_),
      frmMessage(*message_),
      frmWelcome(*welcome_),
      frmBegin(*begin_),
      frmPath(*path_) {
  // A view that is set already is kept.
  if (setup.toolkit.FileSystem() == nullptr) setup.toolkit.SetFileSystemView(fileSystemView_.get());
}

Forms::~Forms() {
  // The toolkit got a plain pointer, so it is cleared before the view is destroyed, but only if it
  // is still this one.
  if (setup_.toolkit.FileSystem() == fileSystemView_.get()) setup_.toolkit.SetFileSystemView(nullptr);
}

}  // namespace ui
