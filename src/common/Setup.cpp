/*
 * Binds the four services by reference, so they must outlive the Setup; machine is declared before
 * version and conversion, which are built from it.
 */
#include "common/Setup.h"

namespace common {

Setup::Setup(platform::kernel::Machine& machineRef, platform::runtime::Files& filesRef,
             platform::toolkit::Toolkit& toolkitRef, platform::support::SupportLibrary& supportRef)
    : machine(machineRef), files(filesRef), toolkit(toolkitRef), support(supportRef) {}

Setup::~Setup() = default;

}  // namespace common
