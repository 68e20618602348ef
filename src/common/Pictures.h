// The installer's own pictures: the 32 x 32 setup icon of the message and welcome windows and the 64 x 60 install
// picture of the install button. They are drawn in code as rows of palette letters, so no image file ships with
// the program; a backend that paints pictures asks PictureArt for the rows of a resource name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/Constants.h"

namespace common {

platform::toolkit::Picture SetupIcon();
platform::toolkit::Picture InstallPicture();

// One row per pixel line, one letter per pixel: ' ' transparent, 'k' black, 'w' white, 'b' blue, 'n' navy,
// 'g' grey, 'd' dark grey, 'y' yellow, 'o' brown. Empty for a name that is none of ours.
std::vector<std::string> PictureArt(std::string_view resource);
// The colour (0x00BBGGRR) of a palette letter other than ' '.
platform::toolkit::Color PictureArtColor(char letter);

}  // namespace common
