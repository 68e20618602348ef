// How a run of the installer meets its user: in real windows, or headless answering from a response file. The
// choice comes from the environment (RunOptions) and whether a display can be opened; a transcript, when one is
// named, records either kind of run in the response-file format, so that a run clicked through in real windows
// replays unattended.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/toolkit/RunOptions.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/Transcript.h"
#include "platform/toolkit/qt/QtBackend.h"

namespace driver {

enum class Presentation { RealWindows, Unattended };

// A run that cannot be presented as asked; the text is the whole message for the user.
class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Unattended with a response file or ML_TOOLKIT=headless; real windows with ML_TOOLKIT=qt, or without a response
// file when a display is available. Throws SessionError when windows are wanted and cannot be had (no display, a
// build without them, or a response file beside ML_TOOLKIT=qt).
Presentation ChoosePresentation(const platform::toolkit::RunOptions& options, bool displayAvailable, bool windowsBuilt);

// Whether this build can open real windows at all.
bool RealWindowsBuilt();
// Whether the environment names a display (or a Qt platform) to open them on.
bool DisplayNamed(const platform::toolkit::EnvironmentLookup& environment);

// The installer's pictures as pixels, for a backend that paints them.
platform::toolkit::qt::PictureSource InstallerPictures();

// The toolkit of one run, with its backend and its transcript.
class Session {
 public:
  // Throws SessionError, platform::toolkit::ResponseFileError for a faulty response file, and std::runtime_error
  // when the transcript cannot be created.
  Session(const platform::toolkit::RunOptions& options, const platform::toolkit::EnvironmentLookup& environment);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  Presentation Kind() const { return kind_; }
  platform::toolkit::Toolkit& App() { return *app_; }
  // The real windows' backend (nullptr when unattended).
  platform::toolkit::Backend* Windows() { return windows_.get(); }

 private:
  Presentation kind_;
  std::unique_ptr<platform::toolkit::UnattendedRun> unattended_;
  std::unique_ptr<platform::toolkit::Backend> windows_;
  std::unique_ptr<platform::toolkit::Toolkit> windowsToolkit_;
  std::unique_ptr<platform::toolkit::TranscriptFile> transcript_;
  platform::toolkit::Toolkit* app_ = nullptr;
};

}  // namespace driver
