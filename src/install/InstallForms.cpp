/*
 * Builds both owned windows, then exposes them by reference.
 */
#include "install/InstallForms.h"

#include "common/Setup.h"

namespace install {

// The pointers are declared before the references, so these bind to finished windows.
Forms::Forms(common::Setup& setup)
    : copy_(std::make_unique<CopyForm>(setup)),
      diskSpace_(std::make_unique<DiskSpaceForm>(setup)),
      frmCopy(*copy_),
      frmDskSpace(*diskSpace_) {}

Forms::~Forms() = default;

}  // namespace install
