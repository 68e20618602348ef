/*
 * Turns the toolkit's notifications into sections of key and value lines. Open() flushes the
 * previous section, then gathers header, caption and visible texts in lines_; UserActed() collects
 * in actions_, and Flush() writes the two together. Modeless showings, message boxes and
 * unanswered prompts are written at once, since no later action can add to them. openForm_ and
 * openIsWatch_ tell whether the next action still belongs to the open section.
 */
#include "platform/toolkit/Transcript.h"

#include <stdexcept>

#include "platform/toolkit/Responses.h"

namespace platform::toolkit {
namespace {

// Typing and picking name the control in the key, because the value is taken by a.value; a press
// has the control itself as its value. Typing Ann into txtName gives key Type.txtName and value
// Ann; pressing cmdOk gives key Press and value cmdOk.
std::string ActionKey(const Action& a) {
  switch (a.kind) {
    case Action::Kind::Press:
      return "Press";
    case Action::Kind::Type:
      return "Type." + a.control;
    case Action::Kind::Pick:
      return "Pick." + a.control;
    case Action::Kind::Key:
      return "Key";
    case Action::Kind::KeyDown:
      return "KeyDown";
    case Action::Kind::KeyUp:
      return "KeyUp";
    case Action::Kind::Close:
      return "Close";
  }
  return "Press";
}

std::string ActionValue(const Action& a) {
  switch (a.kind) {
    case Action::Kind::Press:
      return a.control;
    case Action::Kind::Close:
      return "yes";
    default:
      return a.value;
  }
}

std::string Line(const std::string& key, const std::string& value) { return key + " = " + QuoteValue(value); }

}  // namespace

TranscriptWriter::TranscriptWriter(Toolkit& toolkit, std::ostream& out) : toolkit_(toolkit), out_(out) {
  out_ << "; Transcript of a run: every window shown and every answer given, in order.\n"
          "; It replays as a response file; Caption and Shows. lines record what was on screen.\n";
  out_.flush();
  toolkit_.AddObserver(*this);
}

TranscriptWriter::~TranscriptWriter() {
  // Unregistering comes first, so no notification reaches a writer that is being destroyed. Both
  // toolkit_ and out_ must outlive this object.
  toolkit_.RemoveObserver(*this);
  Flush();
}

void TranscriptWriter::Emit(const std::vector<std::string>& lines) {
  out_ << '\n';
  for (const std::string& l : lines) out_ << l << '\n';
  out_.flush();
}

void TranscriptWriter::Flush() {
  if (!openForm_) return;
  std::vector<std::string> lines = lines_;
  for (const Action& a : actions_) lines.push_back(Line(ActionKey(a), ActionValue(a)));
  Emit(lines);
  openForm_ = nullptr;
  lines_.clear();
  actions_.clear();
}

void TranscriptWriter::Open(const std::string& header, Form& form) {
  Flush();
  lines_.push_back(header);
  if (!form.Properties().caption.empty()) lines_.push_back(Line("Caption", form.Properties().caption));
  for (const auto& [name, text] : VisibleTexts(form)) lines_.push_back(Line("Shows." + name, text));
}

void TranscriptWriter::FormShown(Form& form, bool modal) {
  if (modal) return;  // a modal form's section opens with the first thing the user does to it
  Open("[Shown " + form.Name() + "]", form);
  Emit(lines_);
  // openForm_ is null here, so Flush() would return early and leave these lines to appear again at
  // the head of the next section.
  lines_.clear();
}

void TranscriptWriter::UserActed(Form& form, const Action& action) {
  const std::vector<Form*>& modal = toolkit_.ModalForms();
  // Only the last form in ModalForms() gets a Form section; a window beneath a modal form is
  // watched as well.
  const bool watch = modal.empty() || modal.back() != &form;
  // Actions on a progress window in a later turn of events are a watch of their own, with its own moment.
  const bool laterTurn = watch && eventsWhileShown_[form.Name()] > 0;
  if (openForm_ != &form || openIsWatch_ != watch || laterTurn) {
    Open(std::string(watch ? "[Watch " : "[Form ") + form.Name() + "]", form);
    openForm_ = &form;
    openIsWatch_ = watch;
    if (watch) {
      // Three EventsProcessed() calls with the form visible since the last clearing give 3; none
      // still gives 1. Clearing restarts the count, so further actions before the next events stay
      // in this section.
      lines_.push_back("AfterEvents = " + std::to_string(std::max(1, eventsWhileShown_[form.Name()])));
      eventsWhileShown_.clear();
    }
  }
  // A key released right after it went down, with nothing between, is one key press.
  if (action.kind == Action::Kind::KeyUp && !actions_.empty() && actions_.back().kind == Action::Kind::KeyDown &&
      actions_.back().value == action.value) {
    actions_.back().kind = Action::Kind::Key;
    return;
  }
  // Typing into the same box again replaces what was typed: only the final text counts.
  if (action.kind == Action::Kind::Type && !actions_.empty() && actions_.back().kind == Action::Kind::Type &&
      actions_.back().control == action.control) {
    actions_.back() = action;
    return;
  }
  actions_.push_back(action);
}

void TranscriptWriter::MessageBoxAnswered(const MessageBoxRequest& box, int answer, bool byLeaving) {
  // The open section is written first to keep the order of events. An action on the same form
  // after the box therefore starts a new section.
  Flush();
  std::vector<std::string> lines{"[MsgBox]", Line("Title", box.title), Line("Text", box.text),
                                 "; " + DescribeStyle(box.style), "Style = " + std::to_string(box.style)};
  if (byLeaving) lines.push_back("; answered so as to leave");
  const std::string_view name = AnswerName(answer);
  lines.push_back("Answer = " + (name.empty() ? std::to_string(answer) : std::string(name)));
  Emit(lines);
}

void TranscriptWriter::EventsProcessed() {
  for (Form* f : toolkit_.Forms()) {
    if (f->Loaded() && f->Visible()) ++eventsWhileShown_[f->Name()];
  }
}

void TranscriptWriter::PromptUnanswered(const std::string& description) {
  Flush();
  std::string oneLine;
  // A line break would end the comment, and the rest would stand as a line of its own.
  for (char c : description) oneLine += c == '\n' ? ' ' : c;
  Emit({"; UNANSWERED: " + oneLine});
}

TranscriptFile::TranscriptFile(Toolkit& toolkit, const std::string& hostPath)
    : file_(hostPath, std::ios::binary | std::ios::trunc) {
  if (!file_) throw std::runtime_error(hostPath + ": cannot create the transcript");
  // writer_ is declared after file_, so it is destroyed first and its final flush still finds the
  // stream open.
  writer_ = std::make_unique<TranscriptWriter>(toolkit, file_);
}

}  // namespace platform::toolkit
