// Message boxes: the Windows style flags, the answers, and the request a backend shows.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::toolkit {

// Button sets (style & 15).
inline constexpr int vbOKOnly = 0;
inline constexpr int vbOKCancel = 1;
inline constexpr int vbAbortRetryIgnore = 2;
inline constexpr int vbYesNoCancel = 3;
inline constexpr int vbYesNo = 4;
inline constexpr int vbRetryCancel = 5;
// Icons (style & 0xF0).
inline constexpr int vbCritical = 16;
inline constexpr int vbQuestion = 32;
inline constexpr int vbExclamation = 48;
inline constexpr int vbInformation = 64;
// Default button (style & 0xF00).
inline constexpr int vbDefaultButton1 = 0;
inline constexpr int vbDefaultButton2 = 256;
inline constexpr int vbDefaultButton3 = 512;

// Answers: the number of the button pressed.
inline constexpr int vbOK = 1;
inline constexpr int vbCancel = 2;
inline constexpr int vbAbort = 3;
inline constexpr int vbRetry = 4;
inline constexpr int vbIgnore = 5;
inline constexpr int vbYes = 6;
inline constexpr int vbNo = 7;

struct MessageBoxRequest {
  std::string text;
  std::string title;  // never empty: the program's title stands in for a missing one
  int style = 0;
};

// The answers of a style's buttons, left to right. Unknown button sets show OK alone, as the system does.
std::vector<int> MessageBoxButtons(int style);
// The answer of the default button (the first one when the style names a button the box does not have).
int MessageBoxDefaultAnswer(int style);
// The answer that leaves rather than goes on: Cancel, else Abort, else No, else OK.
int MessageBoxLeavingAnswer(int style);
// "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"; empty for other numbers.
std::string_view AnswerName(int answer);
// The answer named (ignoring case) or given as its number 1..7.
std::optional<int> ParseAnswer(std::string_view text);
// "Yes, No; question icon; second button default" — for people reading transcripts.
std::string DescribeStyle(int style);

// A prompt that nothing answered in an unattended run, raised where going on would guess the user's choice. It is
// not a run-time error: no handler of the program catches it, and it unwinds to the program's main, which takes the
// user's Exit path.
class PromptUnanswered : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform::toolkit
