// Real windows, as a program asks for them without seeing the window library: the backend lives in a module of its
// own (libml_toolkit_qt.so), loaded only when a run shows real windows, so that a run without windows never loads
// the library. This header is what the program and the module agree on: the request, and the module's one entry.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Environment.h"
#include "platform/toolkit/Backend.h"
#include "platform/toolkit/Constants.h"

namespace platform::toolkit {

// Pixels of a program's picture, row by row, each an OLE colour (0x00BBGGRR) or kTransparentPixel.
struct PictureBitmap {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;
};
inline constexpr Color kTransparentPixel = 0xFF000000u;

// Finds the pixels of a picture resource by its name; nullopt for a name it does not know (nothing is drawn).
using PictureSource = std::function<std::optional<PictureBitmap>(std::string_view resource)>;

struct WindowsRequest {
  std::string programName;  // the window system's name for the program
  PictureSource pictures;
  EnvironmentLookup environment;  // where the display is named
};

// The module's file, and its entry: given kWindowsInterface and a request, it answers a backend the caller owns,
// or nullptr with the reason in *whyNot. The module stays loaded for the rest of the process.
inline constexpr const char* kWindowsModuleFile = "libml_toolkit_qt.so";
inline constexpr const char* kWindowsModuleEntry = "MlToolkitOpenRealWindows";
inline constexpr int kWindowsInterface = 1;
using WindowsModuleEntry = Backend* (*)(int interface, const WindowsRequest* request, std::string* whyNot);

// Whether this build made the module at all.
bool RealWindowsBuilt();

// Loads the module and opens real windows; nullptr with the reason (one line, naming the module) in whyNot.
// The module is looked for among what the process has loaded already, beside the running program, in
// ../lib/melodora32/ from it, in the installation's and then the build tree's library directory.
std::unique_ptr<Backend> OpenRealWindows(const WindowsRequest& request, std::string& whyNot);

}  // namespace platform::toolkit
