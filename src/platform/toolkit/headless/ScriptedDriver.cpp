/*
 * Plays back a queue of steps shared by forms and message boxes, so their relative order matters:
 * a prompt that does not match the front step leaves it in place and goes unanswered. An empty
 * form name marks a box step, so OnForm() needs a non-empty name.
 */
#include "platform/toolkit/headless/ScriptedDriver.h"

namespace platform::toolkit::headless {

ScriptedDriver& ScriptedDriver::OnForm(std::string formName, FormStep step) {
  steps_.push_back({std::move(formName), std::move(step), {}});
  return *this;
}

ScriptedDriver& ScriptedDriver::Answer(int answer) {
  return OnBox([answer](const MessageBoxRequest&) { return std::optional<int>(answer); });
}

ScriptedDriver& ScriptedDriver::OnBox(BoxStep step) {
  steps_.push_back({{}, {}, std::move(step)});
  return *this;
}

ScriptedDriver& ScriptedDriver::OnEvents(EventsStep step) {
  events_ = std::move(step);
  return *this;
}

bool ScriptedDriver::OnModal(Form& form) {
  showings_.push_back(form.Name());
  if (steps_.empty() || steps_.front().form != form.Name()) return false;
  // The step is taken off the queue before it runs, because it may itself open a form or box that
  // needs the next step.
  FormStep step = std::move(steps_.front().formStep);
  steps_.pop_front();
  step(form, toolkit_.User());
  return true;
}

std::optional<int> ScriptedDriver::OnMessageBox(const MessageBoxRequest& box) {
  boxes_.push_back(box);
  if (steps_.empty() || !steps_.front().form.empty()) return std::nullopt;
  BoxStep step = std::move(steps_.front().boxStep);
  steps_.pop_front();
  return step(box);
}

void ScriptedDriver::OnEvents() {
  if (events_) events_(toolkit_.User());
}

}  // namespace platform::toolkit::headless
