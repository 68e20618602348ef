/*
 * Reads a message box style into its buttons, default answer and leaving answer, and turns answers
 * into text and back. MessageBoxButtons is the base: the other functions that take a style choose
 * from its list, so they name only buttons the box has.
 */
#include "platform/toolkit/MessageBox.h"

#include "platform/base/Text.h"

namespace platform::toolkit {

std::vector<int> MessageBoxButtons(int style) {
  switch (style & 15) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

int MessageBoxDefaultAnswer(int style) {
  const std::vector<int> buttons = MessageBoxButtons(style);
  // MB_YESNO with MB_DEFBUTTON2 is 260; shifted by 8 that is index 1, so IDNO.
  const std::size_t index = static_cast<std::size_t>((style >> 8) & 15);
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBoxLeavingAnswer(int style) {
  const std::vector<int> buttons = MessageBoxButtons(style);
  // Preference is the outer loop, so Yes, No, Cancel gives Cancel although No stands before it.
  for (int preferred : {IDCANCEL, IDABORT, IDNO}) {
    for (int b : buttons) {
      if (b == preferred) return b;
    }
  }
  return buttons.front();
}

std::string_view AnswerName(int answer) {
  // In the order of the answer numbers, so answer 6 reads entry 5, "Yes".
  static constexpr std::string_view kNames[] = {"OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
  if (answer < 1 || answer > 7) return {};
  return kNames[answer - 1];
}

std::optional<int> ParseAnswer(std::string_view text) {
  text = text::TrimBlanks(text);
  for (int a = 1; a <= 7; ++a) {
    if (text::EqualsNoCase(text, AnswerName(a))) return a;
  }
  // Just one digit counts: " 6 " gives IDYES after trimming, while "8", "12" and blank text give
  // nullopt.
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '7') return text[0] - '0';
  return std::nullopt;
}

std::string DescribeStyle(int style) {
  std::string out;
  for (int b : MessageBoxButtons(style)) {
    if (!out.empty()) out += ", ";
    out += AnswerName(b);
  }
  switch (style & 0xF0) {
    case MB_ICONSTOP:
      out += "; stop icon";
      break;
    case MB_ICONQUESTION:
      out += "; question icon";
      break;
    case MB_ICONEXCLAMATION:
      out += "; exclamation icon";
      break;
    case MB_ICONINFORMATION:
      out += "; information icon";
      break;
    default:
      break;
  }
  const int def = MessageBoxDefaultAnswer(style);
  // A lone button leaves no choice to report. Style 36 reads "Yes, No; question icon; default
  // Yes".
  if (MessageBoxButtons(style).size() > 1) {
    out += "; default ";
    out += AnswerName(def);
  }
  return out;
}

}  // namespace platform::toolkit
