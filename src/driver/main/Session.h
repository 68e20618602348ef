// How a run of the installer meets its user: the toolkit's one presentation choice (Presentation.h), with the
// installer's name, its pictures and its advice on running unattended.
#pragma once

#include <string>

#include "platform/base/Environment.h"
#include "platform/toolkit/Presentation.h"
#include "platform/toolkit/RunOptions.h"

namespace driver {

// How to run the installer unattended, as the refusal of a run without windows ends.
extern const char* const kHowToRunUnattended;

// The installer's pictures as pixels, for a backend that paints them.
platform::toolkit::PictureSource InstallerPictures();

// The presentation of one run of the installer. Throws as platform::toolkit::Presentation does.
class Session : public platform::toolkit::Presentation {
 public:
  Session(const platform::toolkit::RunOptions& options, const platform::EnvironmentLookup& environment);
};

}  // namespace driver
