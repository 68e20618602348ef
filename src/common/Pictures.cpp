#include "common/Pictures.h"

namespace common {

namespace tk = platform::toolkit;

namespace {

constexpr std::string_view kSetupIconName = "ui.setup-icon";
constexpr std::string_view kInstallPictureName = "ui.install-picture";

std::vector<std::string> Blank(int width, int height) {
  return std::vector<std::string>(static_cast<std::size_t>(height), std::string(static_cast<std::size_t>(width), ' '));
}

void Fill(std::vector<std::string>& art, int x0, int y0, int x1, int y1, char c) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      if (y >= 0 && y < static_cast<int>(art.size()) && x >= 0 && x < static_cast<int>(art[0].size())) {
        art[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = c;
      }
    }
  }
}

// A floppy disk in navy with a white label and a blue shutter, a yellow arrow pointing down into it.
std::vector<std::string> SetupIconArt() {
  std::vector<std::string> art = Blank(32, 32);
  Fill(art, 4, 8, 27, 31, 'k');
  Fill(art, 5, 9, 26, 30, 'n');
  Fill(art, 9, 9, 22, 16, 'g');
  Fill(art, 17, 10, 20, 15, 'n');
  Fill(art, 8, 20, 23, 30, 'w');
  Fill(art, 9, 23, 22, 23, 'b');
  Fill(art, 9, 26, 22, 26, 'b');
  // The arrow: a shaft and a head narrowing towards the disk.
  Fill(art, 14, 0, 17, 4, 'y');
  for (int row = 0; row < 4; ++row) Fill(art, 10 + row, 5 + row, 21 - row, 5 + row, 'y');
  return art;
}

// An open carton in brown with a grey outline and a blue disk dropping into it.
std::vector<std::string> InstallPictureArt() {
  std::vector<std::string> art = Blank(64, 60);
  Fill(art, 8, 28, 55, 59, 'd');
  Fill(art, 9, 29, 54, 58, 'o');
  Fill(art, 9, 29, 54, 31, 'y');
  Fill(art, 2, 22, 14, 28, 'o');
  Fill(art, 49, 22, 61, 28, 'o');
  Fill(art, 22, 2, 41, 24, 'k');
  Fill(art, 23, 3, 40, 23, 'b');
  Fill(art, 27, 3, 36, 9, 'g');
  Fill(art, 26, 14, 37, 23, 'w');
  return art;
}

}  // namespace

tk::Picture SetupIcon() { return {std::string(kSetupIconName), 32, 32}; }
tk::Picture InstallPicture() { return {std::string(kInstallPictureName), 64, 60}; }

std::vector<std::string> PictureArt(std::string_view resource) {
  if (resource == kSetupIconName) return SetupIconArt();
  if (resource == kInstallPictureName) return InstallPictureArt();
  return {};
}

tk::Color PictureArtColor(char letter) {
  switch (letter) {
    case 'w':
      return tk::RGB(255, 255, 255);
    case 'b':
      return tk::RGB(0, 0, 255);
    case 'n':
      return tk::RGB(0, 0, 128);
    case 'g':
      return tk::RGB(192, 192, 192);
    case 'd':
      return tk::RGB(128, 128, 128);
    case 'y':
      return tk::RGB(255, 255, 0);
    case 'o':
      return tk::RGB(160, 112, 48);
    default:
      return tk::RGB(0, 0, 0);
  }
}

}  // namespace common
