// What a run without windows shows of its progress, on the standard error of a terminal or a log.
//
// StatusLine is the output: on a terminal one line rewritten in place (cut to the terminal's width, so it never
// wraps into a second line), elsewhere a plain line at most every few seconds, so a log gets a trace without a line
// per file. ProgressLine feeds it from a headless toolkit: whenever events are processed it writes what the windows
// that do not wait for the user (progress windows) show, their labels and pictures without their buttons.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "platform/toolkit/Toolkit.h"

namespace platform::toolkit::headless {

struct StatusLineOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  bool terminal = false;                         // rewrite one line in place
  std::size_t width = 80;                        // of the terminal, in characters
  std::chrono::milliseconds interval{5000};      // not on a terminal: the least time between two lines
  Clock clock = std::chrono::steady_clock::now;  // injectable for tests
};

// Whether standard error is a terminal, and its width (COLUMNS, else 80).
StatusLineOptions StatusLineForStandardError();

class StatusLine {
 public:
  StatusLine(std::ostream& out, StatusLineOptions options);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // The state now. On a terminal it replaces the line at once; elsewhere it is written when the interval has passed
  // since the last line written (the first one at once), and otherwise kept for Flush.
  void Show(const std::string& text);
  // Not on a terminal: writes the state shown last if it was not written yet.
  void Flush();
  // On a terminal: clears the line, so that what is printed next starts on an empty line.
  void Clear();
  // A line of its own that stays: the closing words of a stage.
  void Say(const std::string& text);

 private:
  std::ostream& out_;
  StatusLineOptions options_;
  bool drawn_ = false;  // a line stands on the terminal
  std::string pending_;
  std::string last_;
  bool written_ = false;  // not on a terminal: a line was written
  std::chrono::steady_clock::time_point lastWritten_{};
};

// "Destination File: C:\Program Files\Melodora32\MLAUDIO.DLL  30%": the texts of the form's labels and pictures, in
// their order, without its buttons, each on one line.
std::string ProgressText(const Form& form);

class ProgressLine : private Observer {
 public:
  ProgressLine(Toolkit& toolkit, StatusLine& line);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void EventsProcessed() override;
  void FormShown(Form& form, bool modal) override;
  void MessageBoxAnswered(const MessageBoxRequest& box, int answer, bool byLeaving) override;
  void PromptUnanswered(const std::string& description) override;
  void Leave();

  Toolkit& toolkit_;
  StatusLine& line_;
  bool showing_ = false;
};

}  // namespace platform::toolkit::headless
