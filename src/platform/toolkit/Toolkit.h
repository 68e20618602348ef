// The toolkit object a program creates once and passes by reference: it owns nothing global, wraps the backend, and
// offers what the program's code calls outside any form — message boxes, DoEvents, the screen, the beep — and the
// user-input layer through which real windows and unattended drivers alike operate the forms.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/Backend.h"
#include "platform/toolkit/Controls.h"
#include "platform/toolkit/FileSystemView.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/MessageBox.h"

namespace platform::toolkit {

class Toolkit;

// One thing a user does to a form, as transcripts record and response files replay it.
struct Action {
  // Key is a key pressed and released; KeyDown and KeyUp are its two halves, for what happens in between.
  enum class Kind { Press, Type, Pick, Key, KeyDown, KeyUp, Close };
  Kind kind = Kind::Press;
  std::string control;  // a control's name ("cmdOK", "lblDisk(2)") or a button's caption; empty for keys and Close
  std::string value;    // typed text, picked item, or the key ("Enter", "Escape", "Space", "Tab", or a key code)

  friend bool operator==(const Action&, const Action&) = default;
};

// Watches a run: what was shown and what the user answered. Transcripts are observers.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void FormShown(Form& /*form*/, bool /*modal*/) {}
  // Called before the action takes effect.
  virtual void UserActed(Form& /*form*/, const Action& /*action*/) {}
  // Before the box is shown (or answered from a response file).
  virtual void MessageBoxShowing(const MessageBoxRequest& /*box*/) {}
  virtual void MessageBoxAnswered(const MessageBoxRequest& /*box*/, int /*answer*/, bool /*byLeaving*/) {}
  // At the start of every DoEvents.
  virtual void EventsProcessed() {}
  virtual void PromptUnanswered(const std::string& /*description*/) {}
};

class Screen {
 public:
  explicit Screen(Toolkit& toolkit) : toolkit_(toolkit) {}
  double Width() const;   // twips
  double Height() const;  // twips
  double TwipsPerPixelX() const;
  double TwipsPerPixelY() const;
  int MousePointer() const { return pointer_; }
  void SetMousePointer(int pointer);

 private:
  Toolkit& toolkit_;
  int pointer_ = kDefault;
};

// What a user can do to the forms. Every call acts like the user: it works only on a form that takes input (shown,
// and the top modal form when one is up) and on a shown and enabled control, moves the focus, and raises the
// events the window system raises. Each returns false when the form or control does not take the input.
class UserInput {
 public:
  explicit UserInput(Toolkit& toolkit) : toolkit_(toolkit) {}

  // A mouse click: MouseDown, MouseUp and Click on the control.
  bool Click(Control& control);
  // Replaces the whole text, as selecting all and typing does; Change follows.
  bool Type(TextBox& box, std::string_view text);
  bool Pick(ComboBox& box, int index);
  bool Pick(ComboBox& box, std::string_view item);  // the item's text, case ignored
  bool PickDrive(DriveListBox& box, std::string_view drive);
  bool PickDirectory(DirListBox& box, std::string_view path);
  // A key pressed and released on the form's focused control: KeyDown, then KeyUp.
  bool PressKey(Form& form, int keyCode, int shift = 0);
  // A key goes down. Enter presses the focused button or else the default button, Escape the cancel button, and
  // Tab moves the focus, all on the way down; otherwise the focused control gets KeyDown (and KeyPress for
  // characters, unless KeyDown cancelled the key).
  bool KeyDown(Form& form, int keyCode, int shift = 0);
  // The key comes up: the focused control gets KeyUp, and Space released on the button it went down on presses
  // that button. A key that did not go down on this form is no input for it (false): its release belongs to the
  // window that had it.
  bool KeyUp(Form& form, int keyCode, int shift = 0);
  // The close box: QueryUnload with kFormControlMenu.
  bool Close(Form& form);
  // Raw mouse input in the control's coordinates. MouseMove and MouseUp go to the control the button went down
  // on; a release inside it clicks it.
  bool MouseDown(Control& control, int button, int shift, double x, double y);
  bool MouseMove(Control& control, int button, int shift, double x, double y);
  bool MouseUp(Control& control, int button, int shift, double x, double y);

  // Performs an action by names. Empty on success, else why it could not be done.
  std::string Perform(Form& form, const Action& action);

  bool FormTakesInput(const Form& form) const;

  // A modal window or DoEvents inside an action (a click that opens a dialog): what the user does there is an
  // action of its own, noted for observers like any other, not part of the action that opened it.
  class Level {
   public:
    explicit Level(UserInput& input) : input_(input), saved_(input.depth_) { input_.depth_ = 0; }
    ~Level() { input_.depth_ = saved_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    UserInput& input_;
    int saved_;
  };

  // A control goes away: it no longer holds the mouse or a key.
  void Forget(const Control& control);

 private:
  struct Recording;
  // A key that is down, and what its going down did.
  struct HeldKey {
    const Form* form = nullptr;
    const Control* target = nullptr;  // the focused control it went to; nullptr when the form's keys took it
    int keyCode = 0;
    bool cancelled = false;  // KeyDown set the code to 0
  };
  bool Takes(Control& control) const;
  void Note(Form& form, const Action& action);
  void ClickNow(Control& control);

  Toolkit& toolkit_;
  int depth_ = 0;  // an action inside an action is not recorded again
  Control* captured_ = nullptr;
  std::vector<HeldKey> held_;
};

class Toolkit {
 public:
  explicit Toolkit(Backend& backend);
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
  ~Toolkit();

  Backend& Platform() const { return backend_; }
  Screen& TheScreen() { return screen_; }
  UserInput& User() { return input_; }

  // A modal message box. A box given no title shows the program's title; one given an empty title shows an empty
  // title bar.
  int MsgBox(std::string_view prompt, int style = MB_OK, std::optional<std::string_view> title = std::nullopt);
  // Processes pending events once.
  void DoEvents();
  void Beep();

  // The program's title (the default title of message boxes).
  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }

  void SetFileSystemView(const FileSystemView* view) { fileSystem_ = view; }
  const FileSystemView* FileSystem() const { return fileSystem_; }
  void SetDdeClient(DdeClient* client) { dde_ = client; }
  DdeClient* Dde() const { return dde_; }

  void AddObserver(Observer& observer) { observers_.push_back(&observer); }
  void RemoveObserver(Observer& observer);
  const std::vector<Observer*>& Observers() const { return observers_; }

  // Every form object that exists, and the modal ones now shown (innermost last).
  const std::vector<Form*>& Forms() const { return forms_; }
  const std::vector<Form*>& ModalForms() const { return modal_; }

  // Unattended runs: a prompt nothing answered was reported; from then on the run is leaving as the user's Exit
  // does (see RESPONSES.md). The program's exit path asks this to take its confirmation as given.
  bool Abandoning() const { return abandoning_; }
  void ReportUnanswered(const std::string& description);
  const std::vector<std::string>& Problems() const { return problems_; }
  // Where reports go as they happen (for instance standard error); they are kept in Problems() as well.
  void SetProblemSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

  // Text measured with the backend; several lines when the text holds line feeds.
  TextExtent Measure(const Font& font, std::string_view text) const;

  // Bookkeeping for forms.
  void RegisterForm(Form& form) { forms_.push_back(&form); }
  void UnregisterForm(Form& form);
  void PushModal(Form& form) { modal_.push_back(&form); }
  void PopModal(Form& form);

 private:
  Backend& backend_;
  Screen screen_{*this};
  UserInput input_{*this};
  std::string title_;
  const FileSystemView* fileSystem_ = nullptr;
  DdeClient* dde_ = nullptr;
  std::vector<Observer*> observers_;
  std::vector<Form*> forms_;
  std::vector<Form*> modal_;
  bool abandoning_ = false;
  std::vector<std::string> problems_;
  std::function<void(const std::string&)> sink_;
};

// The texts a person sees on a form, for transcripts and error messages: (control name, text) of every shown
// control with a non-empty text, in declaration order.
std::vector<std::pair<std::string, std::string>> VisibleTexts(const Form& form);
// A short description of a prompt for error messages: `dialog frmOptions "Options"`.
std::string DescribeForm(const Form& form);
std::string DescribeMessageBox(const MessageBoxRequest& box);
// Key names of actions: "Enter", "Escape", "Space", "Tab", else the key code in decimal.
std::string KeyName(int keyCode);
std::optional<int> ParseKeyName(std::string_view name);

}  // namespace platform::toolkit
