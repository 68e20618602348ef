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

inline constexpr Color vbBlack = 0x000000;
inline constexpr Color vbWhite = 0xFFFFFF;
inline constexpr Color vbBlue = 0xFF0000;
inline constexpr Color vbWindowBackground = 0x80000005;
inline constexpr Color vbWindowText = 0x80000008;
inline constexpr Color vbButtonFace = 0x8000000F;
inline constexpr Color vbButtonShadow = 0x80000010;
inline constexpr Color vbButtonText = 0x80000012;
inline constexpr Color vb3DHighlight = 0x80000014;
inline constexpr Color vb3DDKShadow = 0x80000015;

constexpr bool IsSystemColor(Color c) { return (c & 0x80000000u) != 0; }
// The colour a system colour stands for in the classic Windows scheme; other colours unchanged.
Color ResolveSystemColor(Color c);

// Scale modes of forms and picture boxes. Controls' positions are in the scale of their container.
inline constexpr int vbUser = 0;
inline constexpr int vbTwips = 1;
inline constexpr int vbPixels = 3;

// Border styles. Forms: 0 none, 1 fixed single, 2 sizable, 3 fixed dialog. Labels and picture boxes: 0 none,
// 1 fixed single.
inline constexpr int vbBSNone = 0;
inline constexpr int vbFixedSingle = 1;
inline constexpr int vbSizable = 2;
inline constexpr int vbFixedDialog = 3;

inline constexpr int vbNormal = 0;
inline constexpr int vbMaximized = 2;

inline constexpr int vbLeftJustify = 0;
inline constexpr int vbRightJustify = 1;
inline constexpr int vbCenter = 2;

inline constexpr int vbFSSolid = 0;
inline constexpr int vbFSTransparent = 1;

inline constexpr int vbNotXorPen = 10;
inline constexpr int vbCopyPen = 13;

// Show styles.
inline constexpr int vbModeless = 0;
inline constexpr int vbModal = 1;

// Why a form is being unloaded (the QueryUnload argument).
inline constexpr int vbFormControlMenu = 0;  // the close box or the system menu
inline constexpr int vbFormCode = 1;         // the program's own Unload
inline constexpr int vbAppWindows = 2;       // Windows is shutting down
inline constexpr int vbAppTaskManager = 3;   // the task manager closes the program

// Screen.MousePointer values.
inline constexpr int vbDefault = 0;
inline constexpr int vbArrow = 1;
inline constexpr int vbHourglass = 11;

// Mouse buttons and shift states of mouse and key events.
inline constexpr int vbLeftButton = 1;
inline constexpr int vbRightButton = 2;
inline constexpr int vbMiddleButton = 4;
inline constexpr int vbShiftMask = 1;
inline constexpr int vbCtrlMask = 2;
inline constexpr int vbAltMask = 4;

// Key codes.
inline constexpr int vbKeyTab = 9;
inline constexpr int vbKeyReturn = 13;
inline constexpr int vbKeyEscape = 27;
inline constexpr int vbKeySpace = 32;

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
