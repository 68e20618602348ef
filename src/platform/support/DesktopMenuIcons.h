// The icons of desktop menu entries, as Wine's menu builder makes them: the icon a link names (a program's icon
// group, by index, or an .ico file) written as one PNG per size into the icon theme,
//
//   $XDG_DATA_HOME/icons/hicolor/<width>x<height>/apps/<name>.png
//
// where <name> is "<CRC-16 of the icon path, 4 upper-case hex digits>_<file name without extension>.<index>", the
// name the entry's Icon= key gives. Programs and icon files are read bounded by the file: a damaged one has no
// icon, never a fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::support {

// One image of an icon, decoded: rows top-down, 4 bytes (R, G, B, A) a pixel.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bitCount = 0;  // of the stored image (32 for a PNG-compressed one)
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> png;  // the stored PNG as it is, when the image was one
};

// The images of the icon at `index` of a file: a PE program's index-th icon group (a negative index names the
// group by its resource id), or, for an .ico file, its images (index 0). Empty when the file has no such icon.
std::vector<IconImage> ReadIcon(const std::filesystem::path& hostFile, std::int32_t index);

// The best image of each size (the most bits a pixel; the first of equals), in the order of the file.
std::vector<IconImage> BestImagePerSize(const std::vector<IconImage>& images);

// The image as a PNG file: the stored one when it was PNG, else RGBA with 8 bits a channel.
std::vector<std::uint8_t> EncodePng(const IconImage& image);

// "C06E_winhlp32.0" for the icon path "C:\windows\system32\winhlp32.exe" and index 0.
std::string IconName(std::string_view windowsIconPath, std::int32_t index);

}  // namespace platform::support
