// Message boxes: the Windows style flags, the answers, and the request a backend shows.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::toolkit {

// Button sets (style & 15).
inline constexpr int MB_OK = 0;
inline constexpr int MB_OKCANCEL = 1;
inline constexpr int MB_ABORTRETRYIGNORE = 2;
inline constexpr int MB_YESNOCANCEL = 3;
inline constexpr int MB_YESNO = 4;
inline constexpr int MB_RETRYCANCEL = 5;
// Icons (style & 0xF0).
inline constexpr int MB_ICONSTOP = 16;
inline constexpr int MB_ICONQUESTION = 32;
inline constexpr int MB_ICONEXCLAMATION = 48;
inline constexpr int MB_ICONINFORMATION = 64;
// Default button (style & 0xF00).
inline constexpr int MB_DEFBUTTON1 = 0;
inline constexpr int MB_DEFBUTTON2 = 256;
inline constexpr int MB_DEFBUTTON3 = 512;

// Answers: the number of the button pressed.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct MessageBoxRequest {
  std::string text;
  std::string title;  // as shown: the program's title when the box was given none, and empty when it was given ""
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
