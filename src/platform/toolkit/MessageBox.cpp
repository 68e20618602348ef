#include "platform/toolkit/MessageBox.h"

#include "platform/base/Text.h"

namespace platform::toolkit {

std::vector<int> MessageBoxButtons(int style) {
  switch (style & 15) {
    case vbOKCancel: return {vbOK, vbCancel};
    case vbAbortRetryIgnore: return {vbAbort, vbRetry, vbIgnore};
    case vbYesNoCancel: return {vbYes, vbNo, vbCancel};
    case vbYesNo: return {vbYes, vbNo};
    case vbRetryCancel: return {vbRetry, vbCancel};
    default: return {vbOK};
  }
}

int MessageBoxDefaultAnswer(int style) {
  const std::vector<int> buttons = MessageBoxButtons(style);
  const std::size_t index = static_cast<std::size_t>((style >> 8) & 15);
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBoxLeavingAnswer(int style) {
  const std::vector<int> buttons = MessageBoxButtons(style);
  for (int preferred : {vbCancel, vbAbort, vbNo}) {
    for (int b : buttons) {
      if (b == preferred) return b;
    }
  }
  return buttons.front();
}

std::string_view AnswerName(int answer) {
  static constexpr std::string_view kNames[] = {"OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
  if (answer < 1 || answer > 7) return {};
  return kNames[answer - 1];
}

std::optional<int> ParseAnswer(std::string_view text) {
  text = text::TrimBlanks(text);
  for (int a = 1; a <= 7; ++a) {
    if (text::EqualsNoCase(text, AnswerName(a))) return a;
  }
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
    case vbCritical: out += "; stop icon"; break;
    case vbQuestion: out += "; question icon"; break;
    case vbExclamation: out += "; exclamation icon"; break;
    case vbInformation: out += "; information icon"; break;
    default: break;
  }
  const int def = MessageBoxDefaultAnswer(style);
  if (MessageBoxButtons(style).size() > 1) {
    out += "; default ";
    out += AnswerName(def);
  }
  return out;
}

}  // namespace platform::toolkit
