// A driver for unit tests: the test queues what the user does, in order. Each modal form takes the next queued
// form step if it names that form; each message box the next queued answer. Anything else is left unanswered.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/headless/HeadlessBackend.h"

namespace platform::toolkit::headless {

class ScriptedDriver : public Driver {
 public:
  using FormStep = std::function<void(Form& form, UserInput& user)>;
  using BoxStep = std::function<std::optional<int>(const MessageBoxRequest& box)>;
  using EventsStep = std::function<void(UserInput& user)>;

  explicit ScriptedDriver(Toolkit& toolkit) : toolkit_(toolkit) {}

  ScriptedDriver& OnForm(std::string formName, FormStep step);
  ScriptedDriver& Answer(int answer);
  ScriptedDriver& OnBox(BoxStep step);
  // Runs at every DoEvents (not queued).
  ScriptedDriver& OnEvents(EventsStep step);

  bool OnModal(Form& form) override;
  std::optional<int> OnMessageBox(const MessageBoxRequest& box) override;
  void OnEvents() override;

  bool Done() const { return steps_.empty(); }
  const std::vector<MessageBoxRequest>& Boxes() const { return boxes_; }
  const std::vector<std::string>& ModalShowings() const { return showings_; }

 private:
  struct Step {
    std::string form;  // empty for a message box
    FormStep formStep;
    BoxStep boxStep;
  };
  Toolkit& toolkit_;
  std::deque<Step> steps_;
  EventsStep events_;
  std::vector<MessageBoxRequest> boxes_;
  std::vector<std::string> showings_;
};

}  // namespace platform::toolkit::headless
