/*
 * Settles how one run meets its user and builds the objects for it. The choice comes first, from
 * the options, the environment and the build, and throws before anything is opened. The
 * constructor then either makes an unattended run, or opens the windows, sets a toolkit on them
 * and, if asked, a transcript on that toolkit. Either way app_ points at the toolkit in use.
 */
#include "platform/toolkit/Presentation.h"

namespace platform::toolkit {

bool DisplayNamed(const EnvironmentLookup& environment) {
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    // A variable that is set but empty counts as unset.
    if (const std::optional<std::string> v = environment(name); v && !v->empty()) return true;
  }
  return false;
}

PresentationKind ChoosePresentation(const RunOptions& options, bool displayAvailable, bool windowsBuilt,
                                    const std::string& unattendedAdvice) {
  // Tested first, so that a headless run needs neither a display nor the windows' module.
  if (options.Headless()) return PresentationKind::Headless;
  if (!options.responseFile.empty()) {
    throw PresentationError("ML_RESPONSE_FILE answers a run without windows; it cannot be combined with ML_TOOLKIT=qt");
  }
  if (!windowsBuilt) throw PresentationError("this build has no real windows; " + unattendedAdvice);
  if (!displayAvailable) {
    throw PresentationError("no display to show the windows on (DISPLAY and WAYLAND_DISPLAY are unset); " +
                            unattendedAdvice);
  }
  return PresentationKind::RealWindows;
}

Presentation::Presentation(const RunOptions& options, const EnvironmentLookup& environment, PresentationRequest request)
    : kind_(ChoosePresentation(options, DisplayNamed(environment), RealWindowsBuilt(), request.unattendedAdvice)) {
  if (kind_ == PresentationKind::Headless) {
    unattended_ = std::make_unique<UnattendedRun>(options);
    app_ = &unattended_->App();
    return;
  }
  std::string whyNot;
  windows_ = OpenRealWindows(WindowsRequest{request.programName, std::move(request.pictures), environment}, whyNot);
  if (!windows_) throw PresentationError(whyNot + "; " + request.unattendedAdvice);
  windowsToolkit_ = std::make_unique<Toolkit>(*windows_);
  app_ = windowsToolkit_.get();
  // Record mode: what the user does in the windows becomes a response file for an unattended replay.
  if (!options.transcriptFile.empty()) transcript_ = std::make_unique<TranscriptFile>(*app_, options.transcriptFile);
}

Presentation::~Presentation() {
  // The transcript's last section is written while its toolkit still exists.
  transcript_.reset();
  // The toolkit was built on *windows_, so it goes before its backend.
  windowsToolkit_.reset();
  windows_.reset();
}

}  // namespace platform::toolkit
