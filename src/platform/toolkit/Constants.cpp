/*
 * Maps palette numbers and system colours to plain 0x00BBGGRR values with fixed tables and no
 * state.
 */
#include "platform/toolkit/Constants.h"

namespace platform::toolkit {

// Only the low four bits of n are used, so each int lands inside the table: 16 gives entry 0 and
// -1 gives entry 15.
Color QBColor(int n) {
  static constexpr Color kPalette[16] = {RGB(0, 0, 0),       RGB(0, 0, 128),   RGB(0, 128, 0),   RGB(0, 128, 128),
                                         RGB(128, 0, 0),     RGB(128, 0, 128), RGB(128, 128, 0), RGB(192, 192, 192),
                                         RGB(128, 128, 128), RGB(0, 0, 255),   RGB(0, 255, 0),   RGB(0, 255, 255),
                                         RGB(255, 0, 0),     RGB(255, 0, 255), RGB(255, 255, 0), RGB(255, 255, 255)};
  return kPalette[n & 15];
}

Color ResolveSystemColor(Color c) {
  if (!IsSystemColor(c)) return c;
  // Only the low byte selects the colour. An index without a case of its own falls to the same
  // light grey as the button face.
  switch (c & 0xFF) {
    case 0x05:
      return RGB(255, 255, 255);  // window background
    case 0x08:
      return RGB(0, 0, 0);  // window text
    case 0x0F:
      return RGB(192, 192, 192);  // button face
    case 0x10:
      return RGB(128, 128, 128);  // button shadow
    case 0x12:
      return RGB(0, 0, 0);  // button text
    case 0x14:
      return RGB(255, 255, 255);  // 3D highlight
    case 0x15:
      return RGB(0, 0, 0);  // 3D dark shadow
    default:
      return RGB(192, 192, 192);
  }
}

}  // namespace platform::toolkit
