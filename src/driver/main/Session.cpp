#include "driver/main/Session.h"

#include "ui/Pictures.h"

namespace driver {

namespace tk = platform::toolkit;
namespace tq = platform::toolkit::qt;

namespace {

const char* const kProgramName = "melodora-install";
const char* const kHowToRunUnattended =
    "to install unattended, name a response file in ML_RESPONSE_FILE, for example "
    "ML_RESPONSE_FILE=media/demo.responses for the sample distribution (the format is described in "
    "src/platform/toolkit/RESPONSES.md)";

}  // namespace

bool RealWindowsBuilt() {
#ifdef ML_WITH_REAL_WINDOWS
  return true;
#else
  return false;
#endif
}

bool DisplayNamed(const tk::EnvironmentLookup& environment) {
#ifdef ML_WITH_REAL_WINDOWS
  return tq::DisplayAvailable([&environment](const char* name) { return environment(name); });
#else
  (void)environment;
  return false;
#endif
}

Presentation ChoosePresentation(const tk::RunOptions& options, bool displayAvailable, bool windowsBuilt) {
  if (options.Headless()) return Presentation::Unattended;
  if (!options.responseFile.empty()) {
    throw SessionError("ML_RESPONSE_FILE answers a run without windows; it cannot be combined with ML_TOOLKIT=qt");
  }
  if (!windowsBuilt) {
    throw SessionError(std::string("this build of Setup has no real windows; ") + kHowToRunUnattended);
  }
  if (!displayAvailable) {
    throw SessionError(std::string("no display to show Setup's windows on (DISPLAY and WAYLAND_DISPLAY are unset); ") +
                       kHowToRunUnattended);
  }
  return Presentation::RealWindows;
}

tq::PictureSource InstallerPictures() {
  return [](std::string_view resource) -> std::optional<tq::PictureBitmap> {
    const std::vector<std::string> rows = ui::PictureArt(resource);
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    tq::PictureBitmap bitmap;
    bitmap.width = static_cast<int>(rows.front().size());
    bitmap.height = static_cast<int>(rows.size());
    bitmap.pixels.reserve(static_cast<std::size_t>(bitmap.width) * rows.size());
    for (const std::string& row : rows) {
      for (std::size_t x = 0; x < rows.front().size(); ++x) {
        const char letter = x < row.size() ? row[x] : ' ';
        bitmap.pixels.push_back(letter == ' ' ? tq::kTransparentPixel : ui::PictureArtColor(letter));
      }
    }
    return bitmap;
  };
}

Session::Session(const tk::RunOptions& options, const tk::EnvironmentLookup& environment)
    : kind_(ChoosePresentation(options, DisplayNamed(environment), RealWindowsBuilt())) {
  if (kind_ == Presentation::Unattended) {
    unattended_ = std::make_unique<tk::UnattendedRun>(options);
    app_ = &unattended_->App();
    return;
  }
#ifdef ML_WITH_REAL_WINDOWS
  std::unique_ptr<tq::QtBackend> qt = tq::CreateQtBackend(
      kProgramName, tq::QtOptions{InstallerPictures()}, [&environment](const char* name) { return environment(name); });
  if (!qt) throw SessionError(std::string("the display cannot be opened; ") + kHowToRunUnattended);
  windows_ = std::move(qt);
  windowsToolkit_ = std::make_unique<tk::Toolkit>(*windows_);
  app_ = windowsToolkit_.get();
  // Record mode: what the user does in the windows becomes a response file for an unattended replay.
  if (!options.transcriptFile.empty())
    transcript_ = std::make_unique<tk::TranscriptFile>(*app_, options.transcriptFile);
#else
  (void)kProgramName;
#endif
}

Session::~Session() {
  // The transcript's last section is written while its toolkit still exists.
  transcript_.reset();
  windowsToolkit_.reset();
  windows_.reset();
}

}  // namespace driver
