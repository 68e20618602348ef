// Response-file answers for whole runs of the sample distribution.
#pragma once

namespace testsupport {

// Every question with its leaving or neutral answer; put after a test's own sections, which come first.
inline constexpr const char* kLeavingAnswers =
    "\n[Rule MsgBox]\nTextLike = *Are you sure you want to Exit?*\nAnswer = Yes\n"
    "\n[Rule MsgBox]\nTextLike = *Quit the setup of this product?*\nAnswer = Yes\n"
    "\n[Rule MsgBox]\nTextLike = *\nAnswer = Ignore\n"
    "\n[Rule MsgBox]\nTextLike = *\nAnswer = OK\n";

// Through the welcome and the choice of kind to installing everything, declining to convert an older catalogue.
inline constexpr const char* kInstallAll =
    "[Form frmWelcome]\nPress = cmdOK\n\n[Form frmBegin]\nPress = picInstall\n\n"
    "[Rule MsgBox]\nTextLike = Do you want to convert an existing Melodora*\nAnswer = No\n";

}  // namespace testsupport
