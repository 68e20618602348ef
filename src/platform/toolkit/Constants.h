// Named values of the window toolkit, with the numbers the forms' code uses: colours, scale modes, border styles,
// draw modes, key codes, mouse buttons and pointers, unload reasons. Fonts and pictures as plain data.
#pragma once

#include <cstdint>
#include <string>

namespace platform::toolkit {

// An OLE colour: 0x00BBGGRR, or a system colour 0x800000nn that the backend resolves when it paints.
using Color = std::uint32_t;

constexpr Color RGB(int red, int green, int blue) {
  return static_cast<Color>(red & 0xFF) | (static_cast<Color>(green & 0xFF) << 8) |
         (static_cast<Color>(blue & 0xFF) << 16);
}
// Colour n (0..15) of the 16-colour palette; 15 is bright white.
Color QBColor(int n);

inline constexpr Color kColorBlack = 0x000000;
inline constexpr Color kColorWhite = 0xFFFFFF;
inline constexpr Color kColorBlue = 0xFF0000;
inline constexpr Color kWindowBackground = 0x80000005;
inline constexpr Color kWindowText = 0x80000008;
inline constexpr Color kButtonFace = 0x8000000F;
inline constexpr Color kButtonShadow = 0x80000010;
inline constexpr Color kButtonText = 0x80000012;
inline constexpr Color k3DHighlight = 0x80000014;
inline constexpr Color k3DDKShadow = 0x80000015;

constexpr bool IsSystemColor(Color c) { return (c & 0x80000000u) != 0; }
// The colour a system colour stands for in the classic Windows scheme; other colours unchanged.
Color ResolveSystemColor(Color c);

// Scale modes of forms and picture boxes. Controls' positions are in the scale of their container.
inline constexpr int kScaleUser = 0;
inline constexpr int kScaleTwips = 1;
inline constexpr int kScalePixels = 3;

// Border styles. Forms: 0 none, 1 fixed single, 2 sizable, 3 fixed dialog. Labels and picture boxes: 0 none,
// 1 fixed single.
inline constexpr int kBSNone = 0;
inline constexpr int kFixedSingle = 1;
inline constexpr int kSizable = 2;
inline constexpr int kFixedDialog = 3;

inline constexpr int kAttrNormal = 0;
inline constexpr int kMaximized = 2;

inline constexpr int kLeftJustify = 0;
inline constexpr int kRightJustify = 1;
inline constexpr int kCenter = 2;

inline constexpr int kFSSolid = 0;
inline constexpr int kFSTransparent = 1;

inline constexpr int R2_NOTXORPEN = 10;
inline constexpr int R2_COPYPEN = 13;

// Show styles.
inline constexpr int kModeless = 0;
inline constexpr int kModal = 1;

// Why a form is being unloaded (the QueryUnload argument).
inline constexpr int kFormControlMenu = 0;  // the close box or the system menu
inline constexpr int kFormCode = 1;         // the program's own Unload
inline constexpr int kAppWindows = 2;       // Windows is shutting down
inline constexpr int kAppTaskManager = 3;   // the task manager closes the program

// Screen.MousePointer values.
inline constexpr int kDefault = 0;
inline constexpr int kArrow = 1;
inline constexpr int kHourglass = 11;

// Mouse buttons and shift states of mouse and key events.
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kMiddleButton = 4;
inline constexpr int kShiftMask = 1;
inline constexpr int kCtrlMask = 2;
inline constexpr int kAltMask = 4;

// Key codes.
inline constexpr int VK_TAB = 9;
inline constexpr int VK_RETURN = 13;
inline constexpr int VK_ESCAPE = 27;
inline constexpr int VK_SPACE = 32;

struct Font {
  std::string name = "MS Sans Serif";
  double size = 8.25;  // points
  bool bold = false;

  friend bool operator==(const Font&, const Font&) = default;
};

// A picture is a named resource of the program and its size in pixels; the backend finds the image by name.
struct Picture {
  std::string resource;
  int widthPixels = 0;
  int heightPixels = 0;

  bool Empty() const { return resource.empty(); }
  friend bool operator==(const Picture&, const Picture&) = default;
};

}  // namespace platform::toolkit
