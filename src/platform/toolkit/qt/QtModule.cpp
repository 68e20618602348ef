// The module's one entry: real windows for a program that loaded the module (see RealWindows.h).
#include <exception>

#include "platform/toolkit/RealWindows.h"
#include "platform/toolkit/qt/QtBackend.h"

// On success the caller owns the returned backend. On failure the result is null and the reason
// goes to whyNot, which may itself be null.
extern "C" __attribute__((visibility("default"))) platform::toolkit::Backend* MlToolkitOpenRealWindows(
    int interface, const platform::toolkit::WindowsRequest* request, std::string* whyNot) {
  namespace tq = platform::toolkit::qt;
  // The interface number is compared before any field of the request is read, as its layout can be
  // relied on only when both sides agree.
  if (interface != platform::toolkit::kWindowsInterface || request == nullptr) {
    if (whyNot) *whyNot = "the real windows' module was built for another version of the program";
    return nullptr;
  }
  try {
    std::unique_ptr<tq::QtBackend> backend =
        tq::CreateQtBackend(request->programName, tq::QtOptions{request->pictures}, request->environment);
    if (!backend) {
      if (whyNot) *whyNot = "the display cannot be opened";
      return nullptr;
    }
    return backend.release();
  } catch (const std::exception& e) {
    // A std::exception becomes a reason here instead of crossing the C entry.
    if (whyNot) *whyNot = std::string("the display cannot be opened: ") + e.what();
    return nullptr;
  }
}
