// How a program's run meets its user, decided once for every program: headless, answering from the response file
// of the run options (or from nothing: a prompt then goes unanswered and the run leaves as its Exit would), or in
// real windows, whose module is loaded only then. A transcript, when one is named, records either kind of run in
// the response-file format, so that a run clicked through in real windows replays unattended.
//
// The rules: a response file or ML_TOOLKIT=headless runs headless; otherwise real windows, which need the module
// and a display (ML_TOOLKIT=qt only makes that explicit). A response file beside ML_TOOLKIT=qt contradicts itself.
// A run that cannot be presented as asked is refused with one line that says how to run unattended.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/base/Environment.h"
#include "platform/toolkit/RealWindows.h"
#include "platform/toolkit/RunOptions.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/Transcript.h"

namespace platform::toolkit {

enum class PresentationKind { RealWindows, Headless };

// A run that cannot be presented as asked; the text is the whole message for the user, on one line.
class PresentationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PresentationRequest {
  std::string programName;       // as the window system names the program
  std::string unattendedAdvice;  // how this program runs unattended, ending the refusal line
  PictureSource pictures;        // the program's pictures, for real windows
};

// Whether the environment names a display (or a Qt platform) to open windows on.
bool DisplayNamed(const EnvironmentLookup& environment);

// The choice alone, opening nothing: throws PresentationError when windows are wanted and cannot be had (no
// display, a build without them, or a response file beside ML_TOOLKIT=qt).
PresentationKind ChoosePresentation(const RunOptions& options, bool displayAvailable, bool windowsBuilt,
                                    const std::string& unattendedAdvice);

// The toolkit of one run, with its backend and its transcript.
class Presentation {
 public:
  // Throws PresentationError (also when the windows' module cannot be loaded or the display opened),
  // ResponseFileError for a faulty response file, and std::runtime_error when the transcript cannot be created.
  Presentation(const RunOptions& options, const EnvironmentLookup& environment, PresentationRequest request);
  Presentation(const Presentation&) = delete;
  Presentation& operator=(const Presentation&) = delete;
  ~Presentation();

  PresentationKind Kind() const { return kind_; }
  Toolkit& App() { return *app_; }
  // The real windows' backend (nullptr when headless).
  Backend* Windows() { return windows_.get(); }

 private:
  PresentationKind kind_;
  std::unique_ptr<UnattendedRun> unattended_;
  std::unique_ptr<Backend> windows_;
  std::unique_ptr<Toolkit> windowsToolkit_;
  std::unique_ptr<TranscriptFile> transcript_;
  Toolkit* app_ = nullptr;
};

}  // namespace platform::toolkit
