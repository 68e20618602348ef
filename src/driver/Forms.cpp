/*
 * Builds the three sets of windows, publishes each through a plain pointer in the setup object,
 * and withdraws them in reverse order on destruction.
 */
#include "driver/Forms.h"

#include "common/Setup.h"
#include "dbconvert/DBForms.h"
#include "install/InstallForms.h"
#include "ui/Forms.h"

namespace driver {

InstallerForms::InstallerForms(common::Setup& setup) : setup_(setup) {
  uiForms_ = std::make_unique<ui::Forms>(setup);
  setup.forms = uiForms_.get();
  installForms_ = std::make_unique<install::Forms>(setup);
  setup.installForms = installForms_.get();
  dbForms_ = std::make_unique<dbconvert::Forms>(setup);
  setup.dbForms = dbForms_.get();
  setup.windows.frmConductor = &uiForms_->frmConductor;
  setup.windows.frmMessage = &uiForms_->frmMessage;
  setup.windows.frmCopy = &installForms_->frmCopy;
}

InstallerForms::~InstallerForms() {
  // Each plain pointer is cleared before its forms are destroyed, so the setup object is not left
  // pointing at a dead window.
  setup_.windows = {};
  setup_.dbForms = nullptr;
  dbForms_.reset();
  setup_.installForms = nullptr;
  installForms_.reset();
  setup_.forms = nullptr;
  uiForms_.reset();
}

}  // namespace driver
