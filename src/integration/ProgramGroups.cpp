#include "common/ProgramGroups.h"

#include "platform/base/RuntimeError.h"

namespace common {

namespace {

// The run time's error for a DDE request that no application answered.
constexpr int kErrNoDdeResponse = 282;

}  // namespace

// TEMPORARY until Program Manager DDE exists: fails the way an unanswered conversation would.
void CreateProgManItem(Setup& /*setup*/, platform::toolkit::Form& /*form*/, std::string_view /*strCmdLine*/,
                       std::string_view /*strTitle*/, bool /*fLog*/) {
  throw platform::RuntimeError(kErrNoDdeResponse, "No foreign application responded to a DDE initiate");
}

}  // namespace common
