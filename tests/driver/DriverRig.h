// A complete installer context for the driver's tests: the shared harness (tests/support/SetupHarness.h) with
// programs that record how they were started (the removal utility stand-in and the text viewer behind notepad each
// write their arguments to a file, so a test can see what the installer started and with which command line),
// message boxes answered by rules on their text and modal forms by a callback. Use it for the driver's sequences,
// where which boxes come depends on the run; the shared harness where a test scripts them in order.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Setup.h"
#include "platform/kernel/Machine.h"
#include "platform/runtime/Files.h"
#include "platform/support/SupportLibrary.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/headless/HeadlessBackend.h"
#include "support/Files.h"
#include "support/MachineOptions.h"
#include "support/Programs.h"
#include "support/SetupHarness.h"
#include "support/TempDir.h"

namespace drivertest {

namespace fs = std::filesystem;
namespace tk = platform::toolkit;

// Answers message boxes: the first rule whose text occurs in the box answers it (a rule with several answers
// gives them in turn and keeps the last); boxes with one button are answered with it; others stay unanswered.
class Answers : public tk::headless::Driver {
 public:
  Answers& When(std::string textPart, std::vector<int> answers) {
    rules_.push_back({std::move(textPart), std::deque<int>(answers.begin(), answers.end())});
    return *this;
  }
  std::function<bool(tk::Form&)> onModal;
  // Runs when a box is shown, before it is answered (the user doing something while it is up).
  std::function<void(const tk::MessageBoxRequest&)> onBox;

  bool OnModal(tk::Form& form) override { return onModal ? onModal(form) : false; }
  std::optional<int> OnMessageBox(const tk::MessageBoxRequest& box) override {
    boxes.push_back(box);
    if (onBox) onBox(box);
    for (Rule& rule : rules_) {
      if (box.text.find(rule.textPart) == std::string::npos) continue;
      const int answer = rule.answers.front();
      if (rule.answers.size() > 1) rule.answers.pop_front();
      return answer;
    }
    if (tk::MessageBoxButtons(box.style).size() == 1) return tk::MessageBoxButtons(box.style).front();
    return std::nullopt;
  }

  std::vector<tk::MessageBoxRequest> boxes;

 private:
  struct Rule {
    std::string textPart;
    std::deque<int> answers;
  };
  std::vector<Rule> rules_;
};

using testsupport::RecordedArguments;
using testsupport::WriteRecordingProgram;

// The shared harness with the driver's ways: boxes answered by `answers`, a program title, a display (so that
// notepad starts the recording viewer).
class Rig : public testsupport::SetupHarness {
 public:
  Rig() : SetupHarness(Options()) {
    backend.SetDriver(&answers);
    toolkit.SetTitle(kProgramTitle);
    environment["DISPLAY"] = ":0";  // notepad then starts the viewer
  }
  // The installer objects of the harness outlive `answers`; they must not reach it as they go.
  ~Rig() { backend.SetDriver(&driver); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The title a box shows when it was given none.
  static constexpr const char* kProgramTitle = "(program title)";

  // A recording program at a Windows path.
  fs::path PlaceRecordingProgram(std::string_view windowsPath) const {
    const fs::path host = Host(windowsPath);
    WriteRecordingProgram(host);
    return host;
  }
  // The boxes shown so far: those `answers` saw.
  const std::vector<tk::MessageBoxRequest>& Boxes() const { return answers.boxes; }

  Answers answers;
  // What the run reported as it left after an unanswered prompt.
  std::vector<std::string> problems;

 private:
  static testsupport::HarnessOptions Options() {
    testsupport::HarnessOptions options;
    options.recordingTextViewer = true;
    return options;
  }
};

}  // namespace drivertest
