/*
 * Converts the installer's letter pictures into pixel bitmaps on request and gives the toolkit's
 * Presentation three things: the installer's name, the advice on running unattended and that
 * conversion. Session adds no behaviour of its own beyond these.
 */
#include "driver/main/Session.h"

#include "common/Pictures.h"

namespace driver {

namespace tk = platform::toolkit;

const char* const kHowToRunUnattended =
    "to install unattended, name a response file (melodora-setup --responses FILE, or ML_RESPONSE_FILE), for "
    "example ML_RESPONSE_FILE=media/demo.responses for the sample distribution (the format is described in "
    "src/platform/toolkit/RESPONSES.md)";

tk::PictureSource InstallerPictures() {
  return [](std::string_view resource) -> std::optional<tk::PictureBitmap> {
    const std::vector<std::string> rows = common::PictureArt(resource);
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    tk::PictureBitmap bitmap;
    bitmap.width = static_cast<int>(rows.front().size());
    bitmap.height = static_cast<int>(rows.size());
    bitmap.pixels.reserve(static_cast<std::size_t>(bitmap.width) * rows.size());
    for (const std::string& row : rows) {
      // The first row fixes the width: a shorter row is filled out with blanks and letters past
      // that width are dropped, so pixels gets exactly width times height entries, row after row.
      for (std::size_t x = 0; x < rows.front().size(); ++x) {
        const char letter = x < row.size() ? row[x] : ' ';
        bitmap.pixels.push_back(letter == ' ' ? tk::kTransparentPixel : common::PictureArtColor(letter));
      }
    }
    return bitmap;
  };
}

Session::Session(const tk::RunOptions& options, const platform::EnvironmentLookup& environment)
    : tk::Presentation(options, environment,
                       tk::PresentationRequest{"melodora-install", kHowToRunUnattended, InstallerPictures()}) {}

}  // namespace driver
