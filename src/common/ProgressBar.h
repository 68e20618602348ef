// The percentage bar every progress window draws (frmCopy, frmDBProgress); defined beside frmCopy in
// install/CopyWindow.cpp.
#pragma once

namespace platform::toolkit {
class PictureBox;
}

namespace common {

struct Setup;

// Paints a bar over the fraction (0 to 1) of the picture box, with the percentage centred on it; the part of the
// text under the bar appears inverted. The text holds back 0 % and 100 % (shown as 1 % and 99 %) unless fShowEnds
// is set, so that a bar in progress never claims to be untouched or finished. The bar itself follows the raw
// fraction, clipped at the box's edge.
void UpdateProgress(Setup& setup, platform::toolkit::PictureBox& pic, float sngFraction, bool fShowEnds = false);

}  // namespace common
