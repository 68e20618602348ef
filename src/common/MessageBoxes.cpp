#include "common/MessageBoxes.h"

#include <string>

#include "common/LogActions.h"
#include "common/Messages.h"
#include "common/Quit.h"
#include "common/Setup.h"
#include "platform/base/RuntimeError.h"
#include "platform/toolkit/Constants.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/Toolkit.h"

namespace common {

namespace {

constexpr int kFirstAnswerName = 2100;  // "OK"; the names of the answers 1 to 7 follow in order
constexpr int kUnknownAnswerName = 2107;
constexpr int kUserRespondedWith = 2012;

// Shows the default pointer while it lives, so a busy cursor does not hide the arrow over a box, and puts the
// previous pointer back however the box ends.
class DefaultPointer {
 public:
  explicit DefaultPointer(platform::toolkit::Screen& screen) : screen_(screen), saved_(screen.MousePointer()) {
    screen_.SetMousePointer(platform::toolkit::kDefault);
  }
  ~DefaultPointer() { screen_.SetMousePointer(saved_); }
  DefaultPointer(const DefaultPointer&) = delete;
  DefaultPointer& operator=(const DefaultPointer&) = delete;

 private:
  platform::toolkit::Screen& screen_;
  int saved_;
};

}  // namespace

std::int16_t ShowMessage(Setup& setup, std::string_view strText, int intStyle, std::string_view strTitle) {
  const DefaultPointer pointer(setup.toolkit.TheScreen());
  return static_cast<std::int16_t>(setup.toolkit.MsgBox(strText, intStyle, strTitle));
}

std::int16_t ShowErrorMessage(Setup& setup, std::string_view strText, int intStyle, std::string_view strTitle,
                              int intLogKind) {
  const std::int16_t intAnswer = ShowMessage(setup, strText, intStyle, strTitle);

  const int intNameNumber = intAnswer >= platform::toolkit::IDOK && intAnswer <= platform::toolkit::IDNO
                                ? kFirstAnswerName + intAnswer - platform::toolkit::IDOK
                                : kUnknownAnswerName;
  std::string strLogText(strText);
  strLogText += LF;
  strLogText += "(";
  strLogText += LoadMessageText(kUserRespondedWith, LoadMessageText(intNameNumber));
  strLogText += ")";

  if (intLogKind == 2) {
    common::WriteLogWarning(setup, strLogText);
  } else {
    common::WriteLogError(setup, strLogText);
  }
  return intAnswer;
}

std::int16_t ShowWarningMessage(Setup& setup, std::string_view strText, int intStyle, std::string_view strTitle) {
  return ShowErrorMessage(setup, strText, intStyle, strTitle, 2);
}

void InitStringResources(Setup& setup) {
  try {
    setup.strMessageCaption = LoadMessageText(1);
    return;
  } catch (const platform::RuntimeError&) {
    // The table cannot be read; this one text is therefore written out here.
  }
  ShowErrorMessage(setup, "An error occurred while initializing string resources used by Setup.",
                   platform::toolkit::MB_ICONSTOP, "");
  common::QuitSetup(setup, *setup.windows.frmConductor, common::kExitFatal);
}

}  // namespace common
