// The destination path dialog, as every dialog that lets the user pick a directory opens it; frmPath itself lives
// in ui/ (ui/PathForm.cpp defines this).
#pragma once

#include <string_view>

namespace common {

struct Setup;

// Shows frmPath modally. The mode travels in the tag of frmConductor (the installer always passes "D"); after OK
// (intDialogResult 1) strDestinationDir is the chosen path, after Cancel (2) nothing changes.
void ShowPathDialog(Setup& setup, std::string_view strMode);

}  // namespace common
