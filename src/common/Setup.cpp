#include "common/Setup.h"

#include "dbconvert/DBForms.h"
#include "install/InstallForms.h"
#include "ui/Forms.h"

namespace common {

Setup::Setup(platform::kernel::Machine& machineRef, platform::runtime::Files& filesRef,
             platform::toolkit::Toolkit& toolkitRef, platform::support::SupportLibrary& supportRef)
    : machine(machineRef),
      files(filesRef),
      toolkit(toolkitRef),
      support(supportRef),
      forms(std::make_unique<ui::Forms>(*this)),
      installForms(std::make_unique<install::Forms>(*this)),
      dbForms(std::make_unique<dbconvert::Forms>(*this)) {}

Setup::~Setup() = default;

}  // namespace common
