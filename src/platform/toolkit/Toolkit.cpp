/*
 * Carries message boxes, pending events and user actions between the program's forms, the backend
 * and the observers. Perform turns an action given by names into the same UserInput calls that
 * take a control directly. An input method first checks that the form and control take input, then
 * notes the action for observers, then raises the recording depth and only after that raises
 * events, so what follows from an action is not noted as well. The modal list decides which form
 * takes input, and the list of held keys ties a key's release to the form and control where it
 * went down.
 */
#include "platform/toolkit/Toolkit.h"

#include <algorithm>

#include "platform/base/Text.h"

namespace platform::toolkit {
namespace {

// The size of a control in its event coordinates: its own scale for picture boxes, its container's otherwise.
std::pair<double, double> EventSize(Control& control) {
  // Click aims at half this size and MouseUp tests a release against it, so a picture box with a
  // ScaleWidth of 100 is clicked at x = 50 whatever its Width is.
  if (auto* pic = dynamic_cast<PictureBox*>(&control)) return {pic->ScaleWidth(), pic->ScaleHeight()};
  return {control.Width(), control.Height()};
}

// A visible control inside a hidden container counts as hidden. Enabled is left out, which lets
// Perform tell a hidden control from a disabled one.
bool ShownOnForm(const Control& control) {
  if (!control.Properties().visible) return false;
  if (Control* outer = control.ContainerOf().AsControl()) return ShownOnForm(*outer);
  return true;
}

// The first match in control order wins. A hidden or disabled button is passed over, and with
// nullptr KeyDown hands the key to the focused control instead.
CommandButton* FindButton(Form& form, bool wantDefault) {
  for (Control* c : form.Controls()) {
    auto* b = dynamic_cast<CommandButton*>(c);
    if (!b || !b->ShownAndEnabled()) continue;
    if (wantDefault ? b->Properties().isDefault : b->Properties().isCancel) return b;
  }
  return nullptr;
}

std::string EscapeLine(std::string_view s);

}  // namespace

std::string KeyName(int keyCode) {
  switch (keyCode) {
    case VK_RETURN:
      return "Enter";
    case VK_ESCAPE:
      return "Escape";
    case VK_SPACE:
      return "Space";
    case VK_TAB:
      return "Tab";
    default:
      return std::to_string(keyCode);
  }
}

std::optional<int> ParseKeyName(std::string_view name) {
  name = text::TrimBlanks(name);
  if (text::EqualsNoCase(name, "Enter") || text::EqualsNoCase(name, "Return")) return VK_RETURN;
  if (text::EqualsNoCase(name, "Escape") || text::EqualsNoCase(name, "Esc")) return VK_ESCAPE;
  if (text::EqualsNoCase(name, "Space")) return VK_SPACE;
  if (text::EqualsNoCase(name, "Tab")) return VK_TAB;
  // At most three digits keep the sum at 999 or less, so it cannot overflow. "065" gives 65, while
  // "0" and "256" fail the range check below.
  if (name.empty() || name.size() > 3) return std::nullopt;
  int code = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + (c - '0');
  }
  return code > 0 && code < 256 ? std::optional<int>(code) : std::nullopt;
}

namespace {

// "a\r\nb" comes out as a\nb on one line. Backslashes already in the text are not doubled, so the
// result is for reading, not for parsing back.
std::string EscapeLine(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  return out;
}

}  // namespace

// ---- Screen ----

double Screen::Width() const { return toolkit_.Platform().ScreenWidth(); }
double Screen::Height() const { return toolkit_.Platform().ScreenHeight(); }
double Screen::TwipsPerPixelX() const { return toolkit_.Platform().TwipsPerPixelX(); }
double Screen::TwipsPerPixelY() const { return toolkit_.Platform().TwipsPerPixelY(); }

void Screen::SetMousePointer(int pointer) {
  pointer_ = pointer;
  toolkit_.Platform().SetMousePointer(pointer);
}

// ---- Toolkit ----

Toolkit::Toolkit(Backend& backend) : backend_(backend) { backend_.Attach(*this); }

Toolkit::~Toolkit() = default;

int Toolkit::MsgBox(std::string_view prompt, int style, std::optional<std::string_view> title) {
  MessageBoxRequest box{std::string(prompt), std::string(title.value_or(title_)), style};
  // Taken before the backend runs, since answering the box may itself report an unanswered prompt
  // and set the flag. Observers thus learn whether the run was already leaving when the box came
  // up.
  const bool leaving = abandoning_;
  for (Observer* o : observers_) o->MessageBoxShowing(box);
  const int answer = backend_.MessageBox(box);
  for (Observer* o : observers_) o->MessageBoxAnswered(box, answer, leaving);
  return answer;
}

void Toolkit::DoEvents() {
  // Stands first so that the depth is zero for observers and backend alike, and is restored on
  // every way out, an exception included.
  UserInput::Level level(input_);
  for (Observer* o : observers_) o->EventsProcessed();
  backend_.ProcessEvents();
}

void Toolkit::Beep() { backend_.Beep(); }

// Drops every registration of the observer. The notifying loops walk this list directly, so it
// must not change from inside an observer's callback.
void Toolkit::RemoveObserver(Observer& observer) { std::erase(observers_, &observer); }

void Toolkit::ReportUnanswered(const std::string& description) {
  // Set before the sink and the observers are called, so they already see the run as abandoning.
  abandoning_ = true;
  problems_.push_back(description);
  if (sink_) sink_(description);
  for (Observer* o : observers_) o->PromptUnanswered(description);
}

// The width is that of the widest line and the height the sum of all lines. An empty text is
// measured as one empty line, and a line feed at the end adds another.
TextExtent Toolkit::Measure(const Font& font, std::string_view text) const {
  TextExtent total;
  std::size_t start = 0;
  int lines = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const TextExtent e = backend_.MeasureText(font, line);
    total.width = std::max(total.width, e.width);
    total.height += e.height;
    ++lines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return total;
}

// Also taken off the modal list: a pointer left at its end would keep every other form from taking
// input.
void Toolkit::UnregisterForm(Form& form) {
  std::erase(forms_, &form);
  std::erase(modal_, &form);
}

void Toolkit::PopModal(Form& form) {
  // Searches from the innermost form and removes that one entry even when it is not the last. The
  // base() of the next reverse iterator points at the element found; a form not in the list
  // changes nothing.
  auto it = std::find(modal_.rbegin(), modal_.rend(), &form);
  if (it != modal_.rend()) modal_.erase(std::next(it).base());
}

// ---- UserInput ----

struct UserInput::Recording {
  // A reference to the input's own counter, so the count goes back down even when an event handler
  // throws.
  int& depth;
  explicit Recording(int& d) : depth(d) { ++depth; }
  ~Recording() { --depth; }
};

bool UserInput::FormTakesInput(const Form& form) const {
  if (!form.Loaded() || !form.Visible()) return false;
  const std::vector<Form*>& modal = toolkit_.ModalForms();
  return modal.empty() || modal.back() == &form;
}

bool UserInput::Takes(Control& control) const { return FormTakesInput(control.Parent()) && control.ShownAndEnabled(); }

void UserInput::Note(Form& form, const Action& action) {
  if (depth_ > 0) return;
  for (Observer* o : toolkit_.Observers()) o->UserActed(form, action);
}

// The end of a raw press and release: the mouse events are already out, so only Click is left to
// raise. The caller has checked that the control takes input.
void UserInput::ClickNow(Control& control) {
  Note(control.Parent(), {Action::Kind::Press, control.FullName(), {}});
  Recording r(depth_);
  control.RaiseClick();
}

bool UserInput::Click(Control& control) {
  if (!Takes(control)) return false;
  Note(control.Parent(), {Action::Kind::Press, control.FullName(), {}});
  Recording r(depth_);
  if (control.CanFocus()) control.Parent().FocusControl(&control);
  const auto [w, h] = EventSize(control);
  control.RaiseMouseDown(kLeftButton, 0, w / 2, h / 2);
  control.RaiseMouseUp(kLeftButton, 0, w / 2, h / 2);
  control.RaiseClick();
  return true;
}

bool UserInput::Type(TextBox& box, std::string_view typed) {
  if (!Takes(box)) return false;
  // Notes the text as typed, before the length limit cuts it; a replay passes through the same
  // cut.
  Note(box.Parent(), {Action::Kind::Type, box.FullName(), std::string(typed)});
  Recording r(depth_);
  box.Parent().FocusControl(&box);
  std::string t(typed);
  // A limit of 0 or less means none.
  if (const int limit = box.MaxLength(); limit > 0 && static_cast<int>(text::AnsiLength(t)) > limit) {
    // Cut at a character boundary: count code points, not bytes.
    std::size_t bytes = 0;
    // Each round takes one lead byte and then its UTF-8 continuation bytes. With a limit of 2,
    // "aéb" is cut after 3 bytes, leaving "aé" whole.
    for (int n = 0; n < limit && bytes < t.size(); ++n) {
      ++bytes;
      while (bytes < t.size() && (static_cast<unsigned char>(t[bytes]) & 0xC0) == 0x80) ++bytes;
    }
    t.resize(bytes);
  }
  box.SetText(t);
  box.SetSelStart(static_cast<int>(text::AnsiLength(t)));
  return true;
}

bool UserInput::Pick(ComboBox& box, int index) {
  if (!Takes(box) || index < 0 || index >= box.ListCount()) return false;
  // The item's text is noted, not its index, because a replay picks by text.
  Note(box.Parent(), {Action::Kind::Pick, box.FullName(), box.List(index)});
  Recording r(depth_);
  box.Parent().FocusControl(&box);
  // Picking the item already selected does not change the index, so Click is raised directly.
  if (box.ListIndex() == index) {
    box.RaiseClick();
  } else {
    box.SetListIndex(index);
  }
  return true;
}

bool UserInput::Pick(ComboBox& box, std::string_view item) {
  if (!Takes(box)) return false;
  int found = -1;
  // An exact match anywhere beats one that ignores case: with the items "a" and "A", picking "A"
  // gives index 1, not 0. Among equal items the first is taken.
  for (int i = 0; i < box.ListCount() && found < 0; ++i) {
    if (box.List(i) == item) found = i;
  }
  for (int i = 0; i < box.ListCount() && found < 0; ++i) {
    if (text::EqualsNoCase(box.List(i), item)) found = i;
  }
  return found >= 0 && Pick(box, found);
}

bool UserInput::PickDrive(DriveListBox& box, std::string_view drive) {
  if (!Takes(box)) return false;
  drive = text::TrimBlanks(drive);
  if (drive.empty()) return false;
  // Only the first letter counts: "D:\" becomes 'd', is noted as "d:" and set as "d". The list's
  // entries are compared by their first character, which must be lower case to match.
  const char letter = text::ToLower(drive.substr(0, 1))[0];
  bool known = false;
  for (int i = 0; i < box.ListCount(); ++i) known = known || box.List(i)[0] == letter;
  if (!known) return false;
  Note(box.Parent(), {Action::Kind::Pick, box.FullName(), std::string(1, letter) + ":"});
  Recording r(depth_);
  box.Parent().FocusControl(&box);
  box.SetDrive(std::string(1, letter));
  return true;
}

bool UserInput::PickDirectory(DirListBox& box, std::string_view path) {
  if (!Takes(box)) return false;
  const FileSystemView* fs = toolkit_.FileSystem();
  // Tested before anything is noted or focused, so an unknown path, or a toolkit without a file
  // system view, leaves no trace.
  if (!fs || !fs->FindDirectory(path)) return false;
  Note(box.Parent(), {Action::Kind::Pick, box.FullName(), std::string(path)});
  Recording r(depth_);
  box.Parent().FocusControl(&box);
  box.SetPath(path);
  return true;
}

bool UserInput::PressKey(Form& form, int keyCode, int shift) {
  if (!FormTakesInput(form)) return false;
  // Noted once as Key; the two halves below then run at depth 1 and stay silent. The form may stop
  // taking input on the way down, for instance by closing, so the result of KeyUp does not count.
  Note(form, {Action::Kind::Key, {}, KeyName(keyCode)});
  Recording r(depth_);
  KeyDown(form, keyCode, shift);
  KeyUp(form, keyCode, shift);
  return true;
}

bool UserInput::KeyDown(Form& form, int keyCode, int shift) {
  if (!FormTakesInput(form)) return false;
  Note(form, {Action::Kind::KeyDown, {}, KeyName(keyCode)});
  Recording r(depth_);
  // A key held down repeats: the latest going down counts.
  std::erase_if(held_, [&](const HeldKey& k) { return k.keyCode == keyCode; });
  // Entered without a target before any handler runs. If the key presses a button here, the target
  // stays null and KeyUp knows the form's own keys took it.
  held_.push_back({&form, nullptr, keyCode, false});
  Control* target = form.ActiveControl();
  auto* button = dynamic_cast<CommandButton*>(target);
  if (keyCode == VK_RETURN) {
    // A focused button wins over the default one. With neither, Enter goes on to the focused
    // control below, as Escape does without a cancel button.
    if (CommandButton* b = button ? button : FindButton(form, true)) {
      b->RaiseClick();
      return true;
    }
  }
  if (keyCode == VK_ESCAPE) {
    if (CommandButton* b = FindButton(form, false)) {
      b->RaiseClick();
      return true;
    }
  }
  if (keyCode == VK_TAB) {
    const std::vector<Control*> order = form.TabOrder();
    std::vector<Control*> stops;
    for (Control* c : order) {
      // The focused control is kept even when it is no tab stop, so the move starts from its place
      // in the order.
      if (c->Properties().tabStop || c == target) stops.push_back(c);
    }
    if (stops.empty()) return true;
    auto it = std::find(stops.begin(), stops.end(), target);
    std::size_t next = 0;
    if (it != stops.end()) {
      const std::size_t at = static_cast<std::size_t>(it - stops.begin());
      // The size is added before 1 is subtracted because the index is unsigned: from stop 0 of 3,
      // Shift+Tab gives (0 + 3 - 1) % 3 = 2.
      next = (shift & kShiftMask) ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
    }
    form.FocusControl(stops[next]);
    return true;
  }
  if (!target) return true;
  // Recorded before the event, so that Forget can clear it if the handler makes the control go
  // away.
  held_.back().target = target;
  int code = keyCode;
  target->RaiseKeyDown(code, shift);
  const bool cancelled = code == 0;
  // Looked up again instead of using the last entry, since a handler may have let other keys go
  // down or up in the meantime.
  for (HeldKey& k : held_) {
    if (k.keyCode == keyCode && k.form == &form) k.cancelled = cancelled;
  }
  if (!cancelled &&
      (keyCode == VK_SPACE || keyCode == VK_RETURN || keyCode == VK_ESCAPE || (keyCode >= '0' && keyCode <= 'Z'))) {
    // The key code doubles as the character code, as 65 is both the A key and 'A'.
    int ascii = keyCode;
    target->RaiseKeyPress(ascii);
  }
  return true;
}

bool UserInput::KeyUp(Form& form, int keyCode, int shift) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldKey& k) { return k.keyCode == keyCode; });
  if (it == held_.end()) return false;
  // Copied because the erase below invalidates the iterator.
  const HeldKey down = *it;
  held_.erase(it);  // the key is up, wherever it went down
  // A key that opened a dialog on its way down is released over that dialog: the form differs, so
  // the release is dropped, and the entry is already gone.
  if (down.form != &form || !FormTakesInput(form)) return false;
  Note(form, {Action::Kind::KeyUp, {}, KeyName(keyCode)});
  Recording r(depth_);
  if (!down.target) return true;  // the form's own keys act on the way down
  // KeyUp goes to whatever has the focus now. If Space went down on one button and the focus moved
  // to another, the second gets KeyUp but neither is clicked.
  Control* target = form.ActiveControl();
  if (!target) return true;
  int up = keyCode;
  target->RaiseKeyUp(up, shift);
  auto* button = dynamic_cast<CommandButton*>(target);
  if (button && keyCode == VK_SPACE && down.target == target && !down.cancelled && button->ShownAndEnabled()) {
    button->RaiseClick();
  }
  return true;
}

void UserInput::Forget(const Control& control) {
  if (captured_ == &control) captured_ = nullptr;
  for (HeldKey& k : held_) {
    // The entry stays, as the key is still down; its release is then accepted without raising an
    // event.
    if (k.target == &control) k.target = nullptr;
  }
}

bool UserInput::Close(Form& form) {
  if (!FormTakesInput(form)) return false;
  Note(form, {Action::Kind::Close, {}, {}});
  Recording r(depth_);
  // The result says that the form took the input, not that it was unloaded.
  form.UnloadFor(kFormControlMenu);
  return true;
}

bool UserInput::MouseDown(Control& control, int button, int shift, double x, double y) {
  if (!Takes(control)) return false;
  if (control.CanFocus()) control.Parent().FocusControl(&control);
  // Captured before the event is raised, so Forget can still release it if the handler removes the
  // control. Nothing is noted here; the click is noted on release.
  captured_ = &control;
  control.RaiseMouseDown(button, shift, x, y);
  return true;
}

bool UserInput::MouseMove(Control& control, int button, int shift, double x, double y) {
  Control& target = captured_ ? *captured_ : control;
  if (!Takes(target)) return false;
  target.RaiseMouseMove(button, shift, x, y);
  return true;
}

bool UserInput::MouseUp(Control& control, int button, int shift, double x, double y) {
  Control& target = captured_ ? *captured_ : control;
  const bool wasPressed = captured_ == &target;
  // Released before the checks, so a control that no longer takes input does not keep the mouse.
  captured_ = nullptr;
  if (!Takes(target)) return false;
  target.RaiseMouseUp(button, shift, x, y);
  const auto [w, h] = EventSize(target);
  // The far edges lie outside: at a width of 100, x = 99.5 clicks and x = 100 does not. Takes is
  // asked again because the MouseUp handler may have hidden or disabled the control.
  if (wasPressed && x >= 0 && y >= 0 && x < w && y < h && Takes(target)) ClickNow(target);
  return true;
}

std::string UserInput::Perform(Form& form, const Action& action) {
  const std::string where = form.Name();
  if (!FormTakesInput(form)) return where + " does not take input now";
  if (action.kind == Action::Kind::Close) {
    Close(form);
    return {};
  }
  if (action.kind == Action::Kind::Key || action.kind == Action::Kind::KeyDown || action.kind == Action::Kind::KeyUp) {
    const std::optional<int> key = ParseKeyName(action.value);
    if (!key) return "unknown key '" + action.value + "'";
    // With the form known to take input, only KeyUp can still refuse, when the key did not go down
    // on this form.
    if (action.kind == Action::Kind::Key)
      PressKey(form, *key);
    else if (action.kind == Action::Kind::KeyDown)
      KeyDown(form, *key);
    else if (!KeyUp(form, *key))
      return "key " + action.value + " is not down on " + where;
    return {};
  }

  // A control by name, "name(index)" for an array element, or a button by its caption.
  Control* control = nullptr;
  std::string name = action.control;
  int index = -1;
  // "lblDisk(2)" splits into "lblDisk" and 2. Without digits only between the brackets, as in
  // "Save (all)", the name stays whole and the index -1.
  if (const std::size_t open = name.find('('); open != std::string::npos && name.back() == ')') {
    const std::string digits = name.substr(open + 1, name.size() - open - 2);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      index = std::stoi(digits);
      name = name.substr(0, open);
    }
  }
  control = form.FindControl(name, index);
  if (!control) {
    // Compares the action's full text, not the split name, so a caption such as "Disk (2)" is
    // still found. Hidden buttons are skipped, but a disabled one is taken and reported as
    // disabled below.
    for (Control* c : form.Controls()) {
      if (c->Kind() == ControlKind::CommandButton && text::EqualsNoCase(c->VisibleText(), action.control) &&
          ShownOnForm(*c)) {
        control = c;
        break;
      }
    }
  }
  if (!control) return where + " has no control '" + action.control + "'";
  const std::string what = control->FullName() + " of " + where;
  if (!ShownOnForm(*control)) return what + " is hidden";
  if (!control->ShownAndEnabled()) return what + " is disabled";

  switch (action.kind) {
    case Action::Kind::Press:
      // The tests above cover what Click asks for, so its result is not needed.
      Click(*control);
      return {};
    case Action::Kind::Type:
      if (auto* box = dynamic_cast<TextBox*>(control)) {
        Type(*box, action.value);
        return {};
      }
      return what + " is not a text box";
    case Action::Kind::Pick:
      if (auto* combo = dynamic_cast<ComboBox*>(control)) {
        // Whether the control takes input is settled by now, so a false here means the item was
        // not found.
        return Pick(*combo, action.value) ? std::string() : what + " has no item '" + action.value + "'";
      }
      if (auto* drives = dynamic_cast<DriveListBox*>(control)) {
        return PickDrive(*drives, action.value) ? std::string() : what + " has no drive '" + action.value + "'";
      }
      if (auto* dirs = dynamic_cast<DirListBox*>(control)) {
        return PickDirectory(*dirs, action.value) ? std::string()
                                                  : what + " cannot show directory '" + action.value + "'";
      }
      return what + " is not a list";
    // Keys and Close have returned further up.
    default:
      return {};
  }
}

// ---- descriptions ----

std::vector<std::pair<std::string, std::string>> VisibleTexts(const Form& form) {
  std::vector<std::pair<std::string, std::string>> out;
  for (Control* c : form.Controls()) {
    if (!ShownOnForm(*c)) continue;
    std::string t = c->VisibleText();
    if (!t.empty()) out.emplace_back(c->FullName(), std::move(t));
  }
  return out;
}

std::string DescribeForm(const Form& form) {
  std::string out = "dialog " + form.Name();
  // An empty caption is left out altogether, quotes included.
  if (!form.Properties().caption.empty()) out += " \"" + EscapeLine(form.Properties().caption) + "\"";
  return out;
}

std::string DescribeMessageBox(const MessageBoxRequest& box) {
  // Title and text are escaped, so a prompt of several lines still makes a one-line description.
  return "message box \"" + EscapeLine(box.title) + "\": \"" + EscapeLine(box.text) + "\" (" +
         DescribeStyle(box.style) + ")";
}

}  // namespace platform::toolkit
