// Window operations every dialog uses: placing a window, drawing an etched separator, and the nested busy
// cursor, whose count of open busy periods lives in setup.busyCursor.intBusyCount.
#pragma once

#include <cstdint>

namespace platform::toolkit {
class Form;
class Surface;
}  // namespace platform::toolkit

namespace common {

struct Setup;

// SetBusyCursor's two counted values; any other value sets the screen's pointer directly.
inline constexpr std::int16_t kBusyOn = 11;  // the hourglass
inline constexpr std::int16_t kBusyOff = 0;  // the default pointer

// Centres the window horizontally and within the upper 85 % of the screen (a window taller than that gets a
// negative top).
void CenterForm(Setup& setup, platform::toolkit::Form& frm);

// An etched horizontal line in the surface's scale: a button-shadow line from (intLeft, intTop) over intWidth,
// and 20 units below it a highlight line that reaches 5 units beyond both of its ends.
void Draw3DLine(Setup& setup, platform::toolkit::Surface& frm, std::int16_t intLeft, std::int16_t intTop,
                std::int16_t intWidth);

// kBusyOn opens a busy period, kBusyOff closes one (never below none); the hourglass shows while any is open.
// Other values set the pointer and leave the count alone.
void SetBusyCursor(Setup& setup, std::int16_t intPointer);

}  // namespace common
