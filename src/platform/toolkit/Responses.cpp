/*
 * Turns the text of a response file into steps and plays them against a running toolkit. Parser
 * checks the whole text once; ResponseStepsBuilder keeps rules and watches parsed but other steps
 * only as an offset and a line, so that reading one by index parses its section again.
 * ResponseDriver observes the toolkit: modal forms and message boxes consume the ordered steps
 * from next_ on and fall back to rules, while OnEvents fires the watches one after another. When a
 * prompt finds no answer, why_ takes the reason.
 */
#include "platform/toolkit/Responses.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "platform/base/Text.h"

namespace platform::toolkit {
namespace {

using text::EqualsNoCase;
using text::TrimBlanks;

// The carriage return goes only at the end, where a file with CRLF line ends leaves one on each
// line. The result is a view into the same text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Applied both to a step's Text and to the text of the box, so that CRLF and LF line breaks
// compare equal.
std::string WithoutCarriageReturns(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

// '*' matches any run of characters, '?' any one; letters compare without regard to case.
bool GlobMatch(std::string_view pattern, std::string_view subject) {
  const std::string p = text::ToUpper(pattern), s = text::ToUpper(subject);
  std::size_t pi = 0, si = 0, star = std::string::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string::npos) {
      // The latest wildcard star takes one more character and matching resumes behind it. With
      // "*AB" against "AAB", B fails on the second A, si goes back to 1, and the rest then fits.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Only stars may be left over, since they can stand for nothing.
  return pi == p.size();
}

// The leading number of a text such as "50%" or " 12 K"; nullopt when it has none.
std::optional<double> LeadingNumber(std::string_view s) {
  s = TrimBlanks(s);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t digitsFrom = i;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
  // A sign alone is no number.
  if (i == digitsFrom) return std::nullopt;
  try {
    // The scan lets several dots through, but stod stops at the second: "1.2.3" gives 1.2. A lone
    // "." or a value out of range throws and ends as nullopt.
    return std::stod(std::string(s.substr(0, i)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

constexpr int kMaxAfterEvents = std::numeric_limits<int>::max();

// Plain decimal digits without sign or leading zeros, within int; nullopt for anything else.
std::optional<int> WholeNumber(std::string_view s) {
  s = TrimBlanks(s);
  // Ten digits at most keep the sum far inside long long. "2147483648" passes here and is turned
  // down by the comparison with the int maximum; "0" is accepted, "07" is not.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > kMaxAfterEvents) return std::nullopt;
  return static_cast<int>(n);
}

// Reads the lines of a response file and hands on each finished step with the offset of its header's line. A text
// checked once is read again one section at a time, from its header's offset and line, to give that step back.
class Parser {
 public:
  using Sink = std::function<void(ResponseStep&&, std::size_t offset)>;

  // content_ is a view, so the text must stay alive until Run has returned.
  Parser(std::string_view content, std::string file, Sink sink)
      : content_(content), file_(std::move(file)), sink_(std::move(sink)) {}

  // A full pass uses the defaults. To read one section again, from must be the offset of its
  // header's line and firstLine that line's number, or messages and step.line would be off.
  void Run(std::size_t from = 0, int firstLine = 1) {
    std::size_t pos = from;
    // A byte order mark can stand only at the very start. The first header's offset is then 3, so
    // reading that section again begins behind the mark.
    if (from == 0 && content_.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    line_ = firstLine - 1;
    // pos may equal the size: a text that ends in a newline yields one last empty line, which Line
    // ignores.
    while (pos <= content_.size()) {
      const std::size_t end = content_.find('\n', pos);
      const std::string_view raw =
          content_.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      ++line_;
      lineStart_ = pos;
      Line(Trim(raw));
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
    // No header follows the last section, so it is closed here.
    Finish();
  }

 private:
  [[noreturn]] void Fail(const std::string& message, int line = 0) const {
    throw ResponseFileError(file_, line ? line : line_, message);
  }

  void Line(std::string_view s) {
    // Comment signs count only at the start of a line; further on, ';' and '#' belong to the
    // value.
    if (s.empty() || s[0] == ';' || s[0] == '#') return;
    if (s[0] == '[') {
      if (s.back() != ']') Fail("a section header ends with ']'");
      // The open section must be handed on before sectionOffset_ changes, since the sink receives
      // that offset along with it.
      Finish();
      sectionOffset_ = lineStart_;
      Section(Trim(s.substr(1, s.size() - 2)));
      return;
    }
    // Split at the first '=', so a value may contain more of them.
    const std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) Fail("expected 'key = value', a [section] or a comment");
    if (!current_) Fail("'" + std::string(Trim(s.substr(0, eq))) + "' stands before the first [section]");
    Entry(Trim(s.substr(0, eq)), Value(Trim(s.substr(eq + 1))));
  }

  void Section(std::string_view header) {
    std::vector<std::string> words;
    std::istringstream in{std::string(header)};
    for (std::string w; in >> w;) words.push_back(w);
    ResponseStep step;
    step.line = line_;
    std::size_t i = 0;
    // The optional first word. Only Form and MsgBox may follow it; the tests on step.rule below
    // send a Watch or Shown rule to the unknown sections.
    if (i < words.size() && EqualsNoCase(words[i], "Rule")) {
      step.rule = true;
      ++i;
    }
    if (i >= words.size()) Fail("empty section header");
    const std::string& kind = words[i++];
    if (EqualsNoCase(kind, "Form"))
      step.kind = ResponseStep::Kind::Form;
    else if (EqualsNoCase(kind, "MsgBox"))
      step.kind = ResponseStep::Kind::MessageBox;
    else if (EqualsNoCase(kind, "Watch") && !step.rule)
      step.kind = ResponseStep::Kind::Watch;
    else if (EqualsNoCase(kind, "Shown") && !step.rule)
      step.kind = ResponseStep::Kind::Shown;
    else
      Fail("unknown section [" + std::string(header) +
           "]; expected [Form name], [MsgBox], [Watch name], "
           "[Shown name], [Rule Form name] or [Rule MsgBox]");
    const bool named = step.kind != ResponseStep::Kind::MessageBox;
    // i now stands behind the kind, so exactly one word must be left. For [Rule Form frmMain]
    // there are three words and i is 2. The check also makes words[i] valid below.
    if (named && i + 1 != words.size()) Fail("[" + kind + "] names one form: [" + kind + " frmName]");
    if (!named && i != words.size()) Fail("[MsgBox] takes no name");
    if (named) step.form = words[i];
    current_ = std::move(step);
  }

  // Escapes are read only inside quotes; a value that does not begin with a quote is taken
  // literally, backslashes included.
  std::string Value(std::string_view v) {
    if (v.empty() || v[0] != '"') return std::string(v);
    std::string out;
    std::size_t i = 1;
    for (; i < v.size() && v[i] != '"'; ++i) {
      if (v[i] != '\\') {
        out += v[i];
        continue;
      }
      // A backslash as the last character leaves i at the end, and the check after the loop
      // reports the value as not closed.
      if (++i >= v.size()) break;
      switch (v[i]) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        default:
          Fail(std::string("unknown escape '\\") + v[i] + "' in a quoted value");
      }
    }
    if (i >= v.size()) Fail("a quoted value is not closed");
    if (!Trim(v.substr(i + 1)).empty()) Fail("text after the closing quote");
    return out;
  }

  // Which keys are allowed depends on the kind of the section. Each accepted key returns from its
  // branch, so whatever reaches the end does not belong there.
  void Entry(std::string_view key, std::string value) {
    ResponseStep& step = *current_;
    const bool acts = step.kind == ResponseStep::Kind::Form || step.kind == ResponseStep::Kind::Watch;
    const bool informs = step.kind != ResponseStep::Kind::MessageBox;
    if (informs && (EqualsNoCase(key, "Caption") || StartsWithNoCase(key, "Shows."))) return;  // what was shown
    if (acts) {
      if (EqualsNoCase(key, "Press")) return Act(Action::Kind::Press, std::move(value), {});
      if (StartsWithNoCase(key, "Type.")) return Act(Action::Kind::Type, Control(key), std::move(value));
      if (StartsWithNoCase(key, "Pick.")) return Act(Action::Kind::Pick, Control(key), std::move(value));
      if (EqualsNoCase(key, "Key") || EqualsNoCase(key, "KeyDown") || EqualsNoCase(key, "KeyUp")) {
        // Checked while the line is still known, so that a wrong key name stops the load and not
        // the run halfway through. The action keeps the name as text.
        if (!ParseKeyName(value)) Fail("unknown key '" + value + "'; use Enter, Escape, Space, Tab or a key code");
        const Action::Kind kind = EqualsNoCase(key, "Key")       ? Action::Kind::Key
                                  : EqualsNoCase(key, "KeyDown") ? Action::Kind::KeyDown
                                                                 : Action::Kind::KeyUp;
        return Act(kind, {}, std::move(value));
      }
      if (EqualsNoCase(key, "Close")) {
        if (!(EqualsNoCase(value, "yes") || EqualsNoCase(value, "true") || value == "1")) {
          Fail("Close takes the value yes");
        }
        return Act(Action::Kind::Close, {}, {});
      }
    }
    if (step.kind == ResponseStep::Kind::Watch) {
      if (EqualsNoCase(key, "AfterEvents")) {
        const std::optional<int> n = WholeNumber(value);
        if (!n || *n < 1) Fail("AfterEvents takes a whole number from 1 to " + std::to_string(kMaxAfterEvents));
        step.afterEvents = *n;
        return;
      }
      if (EqualsNoCase(key, "When")) {
        step.when = Condition(value);
        return;
      }
    }
    if (step.kind == ResponseStep::Kind::MessageBox) {
      if (EqualsNoCase(key, "Title")) return Once(step.title, std::move(value), key);
      if (EqualsNoCase(key, "Text")) return Once(step.text, WithoutCarriageReturns(value), key);
      if (EqualsNoCase(key, "TextLike")) return Once(step.textLike, std::move(value), key);
      if (EqualsNoCase(key, "Style")) return;  // what was shown
      if (EqualsNoCase(key, "Answer")) {
        if (step.answer) Fail("a second Answer");
        step.answer = ParseAnswer(value);
        if (!step.answer) Fail("unknown answer '" + value + "'; use OK, Cancel, Abort, Retry, Ignore, Yes or No");
        return;
      }
    }
    // DescribeStep ends in " at line N", which is cut off because Fail names the line of the
    // entry. Form names hold no blanks, so the first " at" is that ending.
    Fail("'" + std::string(key) + "' does not belong in " +
         DescribeStep(step).substr(0, DescribeStep(step).find(" at")));
  }

  // The caller has matched a prefix with its dot, so there is one to find: "Type.txtName" gives
  // "txtName".
  std::string Control(std::string_view key) {
    std::string name(Trim(key.substr(key.find('.') + 1)));
    if (name.empty()) Fail("'" + std::string(key) + "' names no control");
    return name;
  }

  void Act(Action::Kind kind, std::string control, std::string value) {
    // Entry passes the target of Press as the value. It becomes the control here, so "Press = OK"
    // is stored with control "OK" and an empty value.
    if (kind == Action::Kind::Press && TrimBlanks(control).empty()) {
      control = value;
      value.clear();
      if (control.empty()) Fail("Press names a control or a button caption");
    }
    current_->actions.push_back({kind, std::move(control), std::move(value)});
  }

  // An empty value fills the slot too: "Title =" asks for a box with an empty title, and a second
  // Title fails.
  void Once(std::optional<std::string>& slot, std::string value, std::string_view key) {
    if (slot) Fail("a second " + std::string(key));
    slot = std::move(value);
  }

  WatchCondition Condition(std::string_view v) {
    WatchCondition c;
    v = Trim(v);
    // The control's name ends at the first space, so "lblState shows All done" waits for lblState
    // to show "All done".
    const std::size_t blank = v.find(' ');
    if (blank == std::string_view::npos) Fail("When takes '<control> shows <text>' or '<control> >= <number>'");
    c.control = std::string(v.substr(0, blank));
    std::string_view rest = Trim(v.substr(blank));
    // A bare "shows" is accepted and leaves the text empty, which waits for the control to show
    // nothing.
    if (StartsWithNoCase(rest, "shows ") || EqualsNoCase(rest, "shows")) {
      c.op = WatchCondition::Op::Shows;
      c.text = std::string(Trim(rest.substr(5)));
      return c;
    }
    if (rest.substr(0, 2) == ">=") {
      const std::optional<double> n = LeadingNumber(rest.substr(2));
      if (!n) Fail("'>=' needs a number");
      c.op = WatchCondition::Op::AtLeast;
      c.number = *n;
      return c;
    }
    Fail("When takes '<control> shows <text>' or '<control> >= <number>'");
  }

  // Checks what can be judged only when the section is complete, then hands the step on. Does
  // nothing when no section is open, as before the first header.
  void Finish() {
    if (!current_) return;
    ResponseStep& s = *current_;
    const bool acts = s.kind == ResponseStep::Kind::Form || s.kind == ResponseStep::Kind::Watch;
    if (acts && s.actions.empty())
      Fail(DescribeStep(s) + " does nothing: add Press, Type., Pick., Key or Close", s.line);
    if (s.kind == ResponseStep::Kind::MessageBox && !s.answer) Fail(DescribeStep(s) + " has no Answer", s.line);
    // Equal means both are given or neither is; a watch needs exactly one, and OnEvents relies on
    // that.
    if (s.kind == ResponseStep::Kind::Watch && (s.afterEvents.has_value() == s.when.has_value())) {
      Fail(DescribeStep(s) + " needs either AfterEvents or When", s.line);
    }
    // Moving the step out leaves current_ engaged, so it must also be reset, or the next Finish
    // would take the emptied step for an open section.
    sink_(std::move(s), sectionOffset_);
    current_.reset();
  }

  std::string_view content_;
  std::string file_;
  Sink sink_;
  int line_ = 0;
  std::size_t lineStart_ = 0, sectionOffset_ = 0;
  std::optional<ResponseStep> current_;
};

// Every criterion given must hold, and a step without any fits every box. Title and Text compare
// exactly, TextLike without regard to case.
bool Matches(const ResponseStep& step, const MessageBoxRequest& box) {
  if (step.kind != ResponseStep::Kind::MessageBox) return false;
  if (step.title && *step.title != box.title) return false;
  if (step.text && *step.text != WithoutCarriageReturns(box.text)) return false;
  if (step.textLike && !GlobMatch(*step.textLike, WithoutCarriageReturns(box.text))) return false;
  return true;
}

bool ConditionHolds(Form& form, const WatchCondition& c) {
  std::string name = c.control;
  int index = -1;
  // An element of a control array is written with its index: "lblCount(3)" becomes lblCount and 3,
  // as atoi stops at the bracket. Without brackets the index stays -1.
  if (const std::size_t open = name.find('('); open != std::string::npos && name.back() == ')') {
    index = std::atoi(name.substr(open + 1).c_str());
    name = name.substr(0, open);
  }
  Control* control = form.FindControl(name, index);
  if (!control) return false;
  const std::string shown = control->VisibleText();
  if (c.op == WatchCondition::Op::Shows) return std::string(TrimBlanks(shown)) == c.text;
  const std::optional<double> n = LeadingNumber(shown);
  // Text without a leading number never satisfies '>='; "50%" satisfies ">= 50".
  return n && *n >= c.number;
}

}  // namespace

ResponseFileError::ResponseFileError(std::string file, int line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
      file_(std::move(file)),
      line_(line) {}

class ResponseStepsBuilder {
 public:
  // Checks the whole text; rules and watches are kept parsed, every other step only by where it starts.
  static ResponseSteps Build(std::string content, const std::string& fileName) {
    ResponseSteps steps;
    // The offsets point into this string and Reparse reads it long after Build has returned, so
    // the steps own it.
    steps.text_ = std::make_shared<const std::string>(std::move(content));
    steps.file_ = fileName;
    Parser(*steps.text_, fileName, [&](ResponseStep&& step, std::size_t offset) {
      const int line = step.line;
      if (step.rule || step.kind == ResponseStep::Kind::Watch) {
        // Noted before Add raises count_, so it is this step's own index. The indexes rise, which
        // the binary search in Held needs.
        steps.heldAt_.push_back(steps.count_);
        steps.held_.push_back(std::move(step));
      }
      // Held steps get an entry as well, so that an index counts every section in file order.
      steps.Add(offset, line);
    }).Run();
    steps.held_.shrink_to_fit();
    steps.heldAt_.shrink_to_fit();
    return steps;
  }

  // Needs i below count_. The view is cut where the next section starts, so the parser delivers
  // just one step, yet it begins at 0, so that offsets keep their meaning.
  static ResponseStep Reparse(const ResponseSteps& steps, std::size_t i) {
    const std::size_t end = i + 1 < steps.count_ ? steps.Offset(i + 1) : steps.text_->size();
    const ResponseSteps::Entry& entry = steps.chunks_[i / ResponseSteps::kChunk].entries[i % ResponseSteps::kChunk];
    std::optional<ResponseStep> out;
    Parser(std::string_view(*steps.text_).substr(0, end), steps.file_, [&](ResponseStep&& step, std::size_t) {
      out = std::move(step);
    }).Run(steps.Offset(i), static_cast<int>(entry.line));
    // Build has already accepted this section, so the sink has run and out is filled.
    return std::move(*out);
  }
};

// Steps are stored in blocks of kChunk, each with the offset of its first step as base. An entry
// holds only the distance: base 1000 and offset 1450 give 450.
void ResponseSteps::Add(std::size_t offset, int line) {
  if (count_ % kChunk == 0) chunks_.push_back({offset, std::make_unique<Entry[]>(kChunk)});
  Chunk& chunk = chunks_.back();
  Entry& entry = chunk.entries[count_ % kChunk];
  entry.line = static_cast<std::uint32_t>(line);
  if (offset - chunk.base < kFar) {
    entry.delta = static_cast<std::uint32_t>(offset - chunk.base);
  } else {
    // Too far from the base for the entry: kFar marks it and the full offset goes to far_, which
    // stays sorted because steps arrive by rising index.
    entry.delta = kFar;
    far_.emplace_back(count_, offset);
  }
  ++count_;
}

std::size_t ResponseSteps::Offset(std::size_t i) const {
  const Chunk& chunk = chunks_[i / kChunk];
  const Entry& entry = chunk.entries[i % kChunk];
  if (entry.delta != kFar) return chunk.base + entry.delta;
  // Paired with 0, i sorts no later than its own element, so the search lands on it. Add made one
  // for each entry marked kFar.
  return std::lower_bound(far_.begin(), far_.end(), std::make_pair(i, std::size_t{0}))->second;
}

// Returns a copy, and for steps not held parses the section at each call; keep the result rather
// than index twice.
ResponseStep ResponseSteps::operator[](std::size_t i) const {
  if (const ResponseStep* held = Held(i)) return *held;
  return ResponseStepsBuilder::Reparse(*this, i);
}

// The pointer leads into held_ and lasts while that vector is unchanged; nullptr means that the
// step is kept only as text.
const ResponseStep* ResponseSteps::Held(std::size_t i) const {
  auto it = std::lower_bound(heldAt_.begin(), heldAt_.end(), i);
  return it != heldAt_.end() && *it == i ? &held_[static_cast<std::size_t>(it - heldAt_.begin())] : nullptr;
}

ResponseScript ParseResponses(std::string_view content, const std::string& fileName) {
  return {ResponseStepsBuilder::Build(std::string(content), fileName)};
}

ResponseScript LoadResponseFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) throw ResponseFileError(hostPath, 0, "cannot read the response file");
  // Read straight into the one string the script keeps; the size is only a hint (a pipe has none).
  std::string content;
  if (in.seekg(0, std::ios::end)) {
    const std::streamoff size = in.tellg();
    if (size > 0) content.reserve(static_cast<std::size_t>(size));
  }
  // On a pipe the seeks fail and set failbit. It is cleared after each, or the read loop would end
  // before its first byte.
  in.clear();
  in.seekg(0, std::ios::beg);
  in.clear();
  // A read that meets the end of the file fails although it may have delivered bytes; gcount tells
  // how many to keep.
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) content.append(chunk, static_cast<std::size_t>(in.gcount()));
  // Reaching the end sets other bits; bad means a real read error, and the content would be
  // incomplete.
  if (in.bad()) throw ResponseFileError(hostPath, 0, "cannot read the response file");
  return {ResponseStepsBuilder::Build(std::move(content), hostPath)};
}

// The counterpart of Parser::Value. Quotes are added only where trimming, line splitting or a
// leading quote would change the value on reading, so C:\dir stays as it is. Carriage returns are
// dropped, as Value knows no escape for them.
std::string QuoteValue(std::string_view value) {
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '"' ||
                                  value.front() == '\t' || value.back() == '\t');
  for (char c : value) quote = quote || c == '\n' || c == '\r' || c == '\t';
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Parser::Entry cuts this text at " at", so the ending must keep that form.
std::string DescribeStep(const ResponseStep& step) {
  std::string out = "[";
  if (step.rule) out += "Rule ";
  switch (step.kind) {
    case ResponseStep::Kind::Form:
      out += "Form " + step.form;
      break;
    case ResponseStep::Kind::MessageBox:
      out += "MsgBox";
      break;
    case ResponseStep::Kind::Watch:
      out += "Watch " + step.form;
      break;
    case ResponseStep::Kind::Shown:
      out += "Shown " + step.form;
      break;
  }
  return out + "] at line " + std::to_string(step.line);
}

// ---- ResponseDriver ----

ResponseDriver::ResponseDriver(Toolkit& toolkit, ResponseScript script)
    : toolkit_(toolkit), script_(std::move(script)) {
  for (std::size_t i = 0; i < script_.steps.size(); ++i) {
    // Taken after script_ has been moved into place; these pointers rely on its held steps staying
    // where they are.
    const ResponseStep* s = script_.steps.Held(i);
    if (!s) continue;
    if (s->kind == ResponseStep::Kind::Watch)
      watches_.push_back(s);
    else
      rules_.push_back(s);
  }
  // Registered last, when both lists are ready for the first call.
  toolkit_.AddObserver(*this);
}

// The toolkit must therefore outlive the driver.
ResponseDriver::~ResponseDriver() { toolkit_.RemoveObserver(*this); }

void ResponseDriver::FormShown(Form& form, bool) {
  // A form shown anew may be answered by its rule again.
  if (ruleAnswered_ == &form) ruleAnswered_ = nullptr;
}

// Looks at the next ordered step without consuming it, passing over held steps and Shown records.
// The parsed step stays in nextStep_, with next_ at its index, so repeated prompts do not parse it
// again; the pointer is good until Advance.
const ResponseStep* ResponseDriver::NextInOrder() {
  while (!nextStep_ && next_ < script_.steps.size()) {
    if (script_.steps.Held(next_)) {
      ++next_;
      continue;
    }
    ResponseStep step = script_.steps[next_];
    if (step.kind == ResponseStep::Kind::Shown) {
      ++next_;
      continue;
    }
    nextStep_ = std::move(step);
  }
  return nextStep_ ? &*nextStep_ : nullptr;
}

// Consumes the step that NextInOrder has found. The cached step and the index must change
// together.
void ResponseDriver::Advance() {
  nextStep_.reset();
  ++next_;
}

std::string ResponseDriver::ExpectedNext() {
  const ResponseStep* next = NextInOrder();
  if (!next) return "the response file has no further answers in order";
  return "the response file expects " + DescribeStep(*next) + " next";
}

// The ordered step wins if it names this form, otherwise the first rule for the form is used. True
// means that all actions were performed; false leaves the reason in why_, except when the run is
// being abandoned.
bool ResponseDriver::OnModal(Form& form) {
  why_.clear();
  if (toolkit_.Abandoning()) return false;
  // The step in order is moved out before it is acted on: acting may show the next prompt.
  std::optional<ResponseStep> inOrder;
  const ResponseStep* step = nullptr;
  if (const ResponseStep* next = NextInOrder();
      next && next->kind == ResponseStep::Kind::Form && text::EqualsNoCase(next->form, form.Name())) {
    inOrder = std::move(nextStep_);
    Advance();
    step = &*inOrder;
    ruleAnswered_ = nullptr;
  } else {
    for (const ResponseStep* rule : rules_) {
      if (rule->kind != ResponseStep::Kind::Form || !text::EqualsNoCase(rule->form, form.Name())) continue;
      // The rule has acted on this showing and the form is still open; the same actions again
      // could go on without end.
      if (ruleAnswered_ == &form) {
        why_ = DescribeStep(*rule) + " left it open";
        return false;
      }
      step = rule;
      ruleAnswered_ = &form;
      break;
    }
  }
  if (!step) {
    why_ = ExpectedNext();
    return false;
  }
  // The first action that fails ends the step, which has been consumed by then and is not tried
  // again.
  for (const Action& action : step->actions) {
    const std::string error = toolkit_.User().Perform(form, action);
    if (!error.empty()) {
      why_ = DescribeStep(*step) + ": " + error;
      return false;
    }
  }
  return true;
}

std::optional<int> ResponseDriver::OnMessageBox(const MessageBoxRequest& box) {
  why_.clear();
  // When the run is being abandoned the ordered steps are left alone, but rules may still answer.
  if (const ResponseStep* next = toolkit_.Abandoning() ? nullptr : NextInOrder(); next && Matches(*next, box)) {
    ruleAnswered_ = nullptr;
    // Copied first, since Advance destroys the step that next points to.
    const std::optional<int> answer = next->answer;
    Advance();
    return answer;
  }
  // A rule fits only boxes that have its answer, so that a catch-all "Answer = OK" leaves questions alone.
  const std::vector<int> buttons = MessageBoxButtons(box.style);
  for (const ResponseStep* rule : rules_) {
    // Matches turns down Form rules, and Finish lets no MsgBox section through without an Answer,
    // so the answer can be read here.
    if (Matches(*rule, box) && std::find(buttons.begin(), buttons.end(), *rule->answer) != buttons.end()) {
      return rule->answer;
    }
  }
  why_ = ExpectedNext();
  return std::nullopt;
}

// Only the first watch that has not fired is looked at, and events count only while its form is
// loaded and visible. With AfterEvents = 3 it fires on the third such call.
void ResponseDriver::OnEvents() {
  if (toolkit_.Abandoning() || nextWatch_ >= watches_.size()) return;
  const ResponseStep& watch = *watches_[nextWatch_];
  Form* form = nullptr;
  for (Form* f : toolkit_.Forms()) {
    if (f->Loaded() && f->Visible() && text::EqualsNoCase(f->Name(), watch.form)) form = f;
  }
  if (!form) return;
  ++watchEvents_;
  const bool fire = watch.afterEvents ? watchEvents_ >= *watch.afterEvents : ConditionHolds(*form, *watch.when);
  if (!fire) return;
  // Moved on before acting, so that events arriving during the actions cannot fire the same watch
  // twice.
  ++nextWatch_;
  watchEvents_ = 0;
  for (const Action& action : watch.actions) {
    const std::string error = toolkit_.User().Perform(*form, action);
    if (!error.empty()) {
      // No prompt is waiting for a return value here, so the failure is reported to the toolkit
      // directly.
      toolkit_.ReportUnanswered(DescribeStep(watch) + ": " + error);
      return;
    }
  }
}

// Lists the ordered steps from next_ on, including one that is cached but not consumed, and then
// the watches that have not fired. Rules and Shown records are left out.
std::vector<ResponseStep> ResponseDriver::Unused() const {
  std::vector<ResponseStep> out;
  for (std::size_t i = next_; i < script_.steps.size(); ++i) {
    if (script_.steps.Held(i)) continue;
    ResponseStep step = script_.steps[i];
    if (step.kind != ResponseStep::Kind::Shown) out.push_back(std::move(step));
  }
  for (std::size_t i = nextWatch_; i < watches_.size(); ++i) out.push_back(*watches_[i]);
  return out;
}

}  // namespace platform::toolkit
