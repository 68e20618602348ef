/*
 * Runs a form's life from load to unload and keeps its properties, focus and frame size. design_
 * holds the form as designed, and props_ is the working copy that Load resets from it. Public
 * properties call Touch, which loads the form on first use; Changed asks the platform to repaint a
 * loaded form. Show loads and displays the form and, when modal, stays in the platform's loop,
 * while UnloadFor asks the handlers before it clears the state. Sizes are stored as client sizes,
 * and the public calls add or take off the frame.
 */
#include "platform/toolkit/Form.h"

#include <algorithm>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/toolkit/Toolkit.h"

namespace platform::toolkit {
namespace {

constexpr int errFormAlreadyDisplayed = 400;

// Window frame of the classic Windows look, in pixels: what the window adds around its client area.
constexpr double kSizableFramePixels = 4;
constexpr double kFixedFramePixels = 3;
constexpr double kTitleBarPixels = 18;

}  // namespace

// props_ copies design_, which is declared before it and so is ready first. Form_Load can't be run
// from here: during construction a virtual call would not reach the derived form's handler.
Form::Form(Toolkit& toolkit, FormDesign design) : toolkit_(toolkit), design_(std::move(design)), props_(design_) {
  toolkit_.RegisterForm(*this);
  ResetSurface(props_.scaleMode, props_.autoRedraw, props_.fillColor, props_.fillStyle);
  ApplyWindowState();
}

Form::~Form() { toolkit_.UnregisterForm(*this); }

void Form::Touch() {
  // Testing loading_ keeps a property used while Load resets the form from starting a second load.
  if (!loaded_ && !loading_) Load();
}

void Form::Changed() {
  if (loaded_) toolkit_.Platform().Invalidate(*this);
}

void Form::ApplyWindowState() {
  if (props_.windowState == kMaximized) {
    // The whole window covers the screen.
    props_.left = 0;
    props_.top = 0;
    props_.width = std::max(0.0, toolkit_.Platform().ScreenWidth() - FrameWidthTwips());
    props_.height = std::max(0.0, toolkit_.Platform().ScreenHeight() - FrameHeightTwips());
  }
}

void Form::Load() {
  if (loaded_ || loading_) return;
  {
    // Clears the flag on every way out of the block. If it stayed set after an exception, later
    // calls of Load would return at once.
    struct Loading {
      bool& flag;
      ~Loading() { flag = false; }
    } guard{loading_};
    loading_ = true;
    props_ = design_;
    ResetSurface(props_.scaleMode, props_.autoRedraw, props_.fillColor, props_.fillStyle);
    ApplyWindowState();
    activeControl_ = nullptr;
    pendingFocus_ = nullptr;
    visible_ = false;
    tag_.clear();
    // Run-time elements go first, so the loop below doesn't reset controls that are about to be
    // removed. That loop walks a copy, because a change to controls_ during a Reset would
    // invalidate its iterators.
    for (ControlArrayBase* array : arrays_) array->RemoveRuntimeElements();
    for (Control* c : std::vector<Control*>(controls_)) c->Reset();
    loaded_ = true;
    toolkit_.Platform().FormLoaded(*this);
  }
  // Runs with loaded_ set and the guard gone, so the handler can use properties or call Show
  // without loading again. An exception from it leaves the form loaded.
  Form_Load();
}

void Form::Show(int style) {
  if (style == kModal && (modal_ || (visible_ && loaded_))) {
    throw RuntimeError(errFormAlreadyDisplayed, "Form already displayed; can't show modally");
  }
  if (!loaded_) Load();
  if (!loaded_) return;  // the load handler unloaded it again
  if (!visible_) BecomeVisible();
  for (Observer* o : toolkit_.Observers()) o->FormShown(*this, style == kModal);
  if (style != kModal) return;

  // Takes the form off the modal stack even when a handler's exception leaves RunModal; otherwise
  // modal_ would stay set and later modal calls would fail with error 400.
  struct ModalScope {
    Form& form;
    ~ModalScope() {
      form.modal_ = false;
      form.toolkit_.PopModal(form);
    }
  } scope{*this};
  modal_ = true;
  toolkit_.PushModal(*this);
  UserInput::Level level(toolkit_.User());
  toolkit_.Platform().RunModal(*this);
}

void Form::BecomeVisible() {
  // Has to be set before the focus is chosen, since FocusControl only notes a request while the
  // form is hidden.
  visible_ = true;
  toolkit_.Platform().FormShown(*this);
  // A form shown again after Hide still has its active control and skips this. Otherwise a request
  // noted while hidden wins if its control is shown and enabled, then the first tab stop; with
  // neither, nothing gets the focus.
  if (!activeControl_) {
    Control* target = (pendingFocus_ && pendingFocus_->ShownAndEnabled()) ? pendingFocus_ : nullptr;
    if (!target) {
      const std::vector<Control*> order = TabOrder();
      for (Control* c : order) {
        if (c->Properties().tabStop) {
          target = c;
          break;
        }
      }
    }
    pendingFocus_ = nullptr;
    if (target) FocusControl(target);
  }
  if (!AutoRedraw()) Form_Paint();
}

void Form::Hide() {
  Touch();
  if (!visible_) return;
  visible_ = false;
  toolkit_.Platform().FormHidden(*this);
}

bool Form::Unload() { return UnloadFor(kFormCode); }

bool Form::UnloadFor(int unloadMode) {
  if (!loaded_) return true;
  // Both handlers share this variable, and any value but 0 stops the unload before the form's
  // state is cleared. Only Form_QueryUnload learns the reason.
  int cancel = 0;
  Form_QueryUnload(cancel, unloadMode);
  if (cancel != 0) return false;
  Form_Unload(cancel);
  if (cancel != 0) return false;
  if (!loaded_) return true;  // a handler unloaded it already
  if (visible_) {
    visible_ = false;
    toolkit_.Platform().FormHidden(*this);
  }
  for (Control* c : controls_) {
    c->Unloaded();
    toolkit_.User().Forget(*c);
  }
  // Set directly rather than through FocusControl, which would call RaiseLostFocus in the middle
  // of the unload.
  activeControl_ = nullptr;
  pendingFocus_ = nullptr;
  loaded_ = false;
  toolkit_.Platform().FormUnloaded(*this);
  return true;
}

const std::string& Form::Caption() {
  Touch();
  return props_.caption;
}
void Form::SetCaption(std::string v) {
  Touch();
  props_.caption = std::move(v);
  Changed();
}
double Form::Left() {
  Touch();
  return props_.left;
}
double Form::Top() {
  Touch();
  return props_.top;
}
double Form::Width() {
  Touch();
  // At 15 twips per pixel a sizable frame adds 2 * 4 * 15 = 120, so a client width of 4800 reads
  // as 4920. SetWidth(4920) stores 4800 again, and anything below 120 stores 0.
  return props_.width + FrameWidthTwips();
}
double Form::Height() {
  Touch();
  return props_.height + FrameHeightTwips();
}
void Form::SetLeft(double v) {
  Touch();
  props_.left = v;
  Changed();
}
void Form::SetTop(double v) {
  Touch();
  props_.top = v;
  Changed();
}
void Form::SetWidth(double v) {
  Touch();
  props_.width = std::max(0.0, v - FrameWidthTwips());
  Changed();
}
void Form::SetHeight(double v) {
  Touch();
  props_.height = std::max(0.0, v - FrameHeightTwips());
  Changed();
}

void Form::Move(double left, std::optional<double> top, std::optional<double> width, std::optional<double> height) {
  Touch();
  props_.left = left;
  if (top) props_.top = *top;
  if (width) props_.width = std::max(0.0, *width - FrameWidthTwips());
  if (height) props_.height = std::max(0.0, *height - FrameHeightTwips());
  Changed();
}

int Form::WindowState() {
  Touch();
  return props_.windowState;
}
void Form::SetWindowState(int v) {
  Touch();
  props_.windowState = v;
  ApplyWindowState();
  Changed();
}
const std::string& Form::Tag() {
  Touch();
  return tag_;
}
void Form::SetTag(std::string v) {
  Touch();
  tag_ = std::move(v);
}
const std::string& Form::FontName() {
  Touch();
  return props_.font.name;
}
double Form::FontSize() {
  Touch();
  return props_.font.size;
}
bool Form::FontBold() {
  Touch();
  return props_.font.bold;
}
void Form::SetFontName(std::string v) {
  Touch();
  props_.font.name = std::move(v);
  Changed();
}
void Form::SetFontSize(double v) {
  Touch();
  props_.font.size = v;
  Changed();
}
void Form::SetFontBold(bool v) {
  Touch();
  props_.font.bold = v;
  Changed();
}
Color Form::ForeColor() {
  Touch();
  return props_.foreColor;
}
Color Form::BackColor() {
  Touch();
  return props_.backColor;
}
void Form::SetForeColor(Color c) {
  Touch();
  props_.foreColor = c;
  Changed();
}
void Form::SetBackColor(Color c) {
  Touch();
  props_.backColor = c;
  EraseForBackColor();
}

void Form::Refresh() {
  Touch();
  if (!visible_) return;
  if (!AutoRedraw()) Form_Paint();
  toolkit_.Platform().Refresh(*this);
}

Control* Form::ActiveControl() {
  Touch();
  return activeControl_;
}

void Form::FocusControl(Control* control) {
  // BecomeVisible takes up the noted control. A null control is not held back: it clears the focus
  // even while the form is hidden.
  if (control && !visible_) {
    pendingFocus_ = control;
    return;
  }
  if (control == activeControl_) return;
  Control* previous = activeControl_;
  // Changed before the events, so a lost-focus handler already sees the new control. That handler
  // may move the focus again, hence the second test before RaiseGotFocus.
  activeControl_ = control;
  if (previous) previous->RaiseLostFocus();
  if (control && activeControl_ == control) control->RaiseGotFocus();
}

std::vector<Control*> Form::TabOrder() const {
  std::vector<Control*> out;
  for (Control* c : controls_) {
    if (c->CanFocus() && c->ShownAndEnabled()) out.push_back(c);
  }
  // Equal tab indexes keep declaration order. The comparison dereferences tabIndex, so a control
  // that passes CanFocus must have one. tabStop plays no part here.
  std::stable_sort(out.begin(), out.end(),
                   [](Control* a, Control* b) { return *a->Properties().tabIndex < *b->Properties().tabIndex; });
  return out;
}

Control* Form::FindControl(std::string_view name, int index) const {
  for (Control* c : controls_) {
    if (!text::EqualsNoCase(c->Name(), name)) continue;
    // A negative index also accepts element 0, so an array's bare name can find that element;
    // index 2 matches only element 2.
    if (c->Index() == index || (index < 0 && c->Index() == 0)) return c;
  }
  return nullptr;
}

void Form::RegisterControl(Control& control) { controls_.push_back(&control); }

void Form::UnregisterControl(Control& control) {
  // Drops the focus pointers along with the list entry, or a later FocusControl could call
  // RaiseLostFocus on a control that is gone.
  toolkit_.User().Forget(control);
  std::erase(controls_, &control);
  if (activeControl_ == &control) activeControl_ = nullptr;
  if (pendingFocus_ == &control) pendingFocus_ = nullptr;
}

bool Form::HasTitleBar() const {
  if (props_.borderStyle == kBSNone) return false;
  return !props_.caption.empty() || props_.controlBox;
}

namespace {

double EdgePixels(int borderStyle) {
  if (borderStyle == kBSNone) return 0;
  return borderStyle == kSizable ? kSizableFramePixels : kFixedFramePixels;
}

}  // namespace

double Form::FrameWidthTwips() const {
  return 2 * EdgePixels(props_.borderStyle) * toolkit_.Platform().TwipsPerPixelX();
}

double Form::FrameHeightTwips() const {
  // With a title bar at 15 twips per pixel, a sizable border gives (2 * 4 + 18) * 15 = 390 and a
  // fixed one (2 * 3 + 18) * 15 = 360.
  const double title = HasTitleBar() ? kTitleBarPixels : 0;
  return (2 * EdgePixels(props_.borderStyle) + title) * toolkit_.Platform().TwipsPerPixelY();
}

double Form::InnerWidthTwips() const { return props_.width; }

double Form::InnerHeightTwips() const { return props_.height; }

}  // namespace platform::toolkit
