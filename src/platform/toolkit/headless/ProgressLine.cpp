/*
 * Shows progress as text on a stream. EventsProcessed() picks the text of one visible, non-modal
 * form and passes it to StatusLine::Show(), which either redraws the terminal line or writes at
 * most one line per interval and keeps the newest state in pending_. When a prompt appears or no
 * text is left, Leave() flushes and clears, so other output does not run into the status. The
 * StatusLine must outlive the ProgressLine that uses it.
 */
#include "platform/toolkit/headless/ProgressLine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/base/Environment.h"
#include "platform/base/Text.h"

namespace platform::toolkit::headless {
namespace {

// On one line, without the characters that would move the cursor.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return out;
}

// The first `width` characters of a UTF-8 text; a cut never splits a character.
std::string FirstCharacters(const std::string& text, std::size_t width) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. With width 2, the four
    // bytes of "aéb" are cut at index 3, which keeps "aé" whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == width) return text.substr(0, i);
  }
  return text;
}

}  // namespace

StatusLineOptions StatusLineForStandardError() {
  StatusLineOptions o;
  o.terminal = ::isatty(STDERR_FILENO) == 1;
  if (const std::optional<std::string> columns = HostEnvironment()("COLUMNS")) {
    const long n = std::strtol(columns->c_str(), nullptr, 10);
    // Text that is not a number parses as 0 and falls outside this range, so the default width
    // stays.
    if (n >= 20 && n <= 1000) o.width = static_cast<std::size_t>(n);
  }
  return o;
}

StatusLine::StatusLine(std::ostream& out, StatusLineOptions options) : out_(out), options_(std::move(options)) {}

StatusLine::~StatusLine() {
  Flush();
  Clear();
}

void StatusLine::Show(const std::string& text) {
  const std::string line = OneLine(text);
  if (options_.terminal) {
    if (drawn_ && line == last_) return;
    // The last column stays free: a line that fills the terminal would wrap the cursor to the next one.
    out_ << '\r' << FirstCharacters(line, options_.width > 1 ? options_.width - 1 : 1) << "\x1b[K" << std::flush;
    drawn_ = true;
    last_ = line;
    return;
  }
  // A repeat may be skipped only if nothing is pending. If A was written, B is waiting and A comes
  // back within the interval, A must replace B; Flush() then finds it equal to last_ and writes
  // nothing.
  if (line == last_ && pending_.empty()) return;
  const auto now = options_.clock();
  if (!written_ || now - lastWritten_ >= options_.interval) {
    out_ << line << '\n' << std::flush;
    written_ = true;
    lastWritten_ = now;
    last_ = line;
    pending_.clear();
  } else {
    pending_ = line;
  }
}

void StatusLine::Flush() {
  if (options_.terminal || pending_.empty()) return;
  if (pending_ != last_) {
    out_ << pending_ << '\n' << std::flush;
    last_ = pending_;
    lastWritten_ = options_.clock();
    written_ = true;
  }
  pending_.clear();
}

void StatusLine::Clear() {
  if (!drawn_) return;
  out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
  last_.clear();
}

void StatusLine::Say(const std::string& text) {
  Flush();
  Clear();
  out_ << OneLine(text) << '\n' << std::flush;
  // Forgetting the last state lets the next Show() put the same text out again after this line.
  last_.clear();
}

std::string ProgressText(const Form& form) {
  std::set<std::string> shown;
  for (const auto& [name, text] : VisibleTexts(form)) shown.insert(name);
  std::string out;
  for (const Control* c : form.Controls()) {
    if (c->Kind() != ControlKind::Label && c->Kind() != ControlKind::PictureBox) continue;
    // VisibleTexts() decides what counts as shown, while the walk over Controls() sets the order
    // and gives access to each control's kind.
    if (shown.count(c->FullName()) == 0) continue;
    const std::string text(text::TrimBlanks(OneLine(c->VisibleText())));
    if (text.empty()) continue;
    if (!out.empty()) out += c->Kind() == ControlKind::PictureBox ? "  " : " ";
    out += text;
  }
  return out;
}

ProgressLine::ProgressLine(Toolkit& toolkit, StatusLine& line) : toolkit_(toolkit), line_(line) {
  toolkit_.AddObserver(*this);
}

ProgressLine::~ProgressLine() {
  toolkit_.RemoveObserver(*this);
  Leave();
}

void ProgressLine::EventsProcessed() {
  const std::vector<Form*>& modal = toolkit_.ModalForms();
  std::string text;
  for (const Form* f : toolkit_.Forms()) {
    if (!f->Loaded() || !f->Visible()) continue;
    if (std::find(modal.begin(), modal.end(), f) != modal.end()) continue;
    const std::string shows = ProgressText(*f);
    // A later form with text replaces an earlier one, but a form without text does not blank it.
    if (!shows.empty()) text = shows;  // the window on top
  }
  if (text.empty()) {
    Leave();
    return;
  }
  line_.Show(text);
  showing_ = true;
}

void ProgressLine::FormShown(Form&, bool modal) {
  if (modal) Leave();
}

void ProgressLine::MessageBoxAnswered(const MessageBoxRequest&, int, bool) { Leave(); }

void ProgressLine::PromptUnanswered(const std::string&) { Leave(); }

void ProgressLine::Leave() {
  if (!showing_) return;
  // Flush() acts only off a terminal and Clear() only on a drawn line, so calling both covers
  // either kind of output.
  line_.Flush();
  line_.Clear();
  showing_ = false;
}

}  // namespace platform::toolkit::headless
