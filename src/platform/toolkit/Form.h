// A form: a window declared as a class whose members are its controls and whose virtual Form_* methods are its
// event handlers. Load runs Form_Load after resetting every control to its design; Show displays it, and a modal
// Show runs the window's event loop inside the call until the form is hidden or unloaded; Unload asks
// Form_QueryUnload with the reason, then Form_Unload, and either may cancel. Exceptions raised by handlers pass
// through every one of these calls untouched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/Controls.h"

namespace platform::toolkit {

// A form as designed, in twips. width and height are the client (inner) size the controls are laid out in; the
// window around it is larger by the frame of its border style (see Form::Width).
struct FormDesign {
  explicit FormDesign(std::string formName, double w = 4800, double h = 3600)
      : name(std::move(formName)), width(w), height(h) {}

  std::string name;
  double left = 0, top = 0, width, height;
  std::string caption;
  int borderStyle = kSizable;
  bool controlBox = true;
  bool minButton = true;
  bool maxButton = true;
  int windowState = kAttrNormal;
  bool showInTaskbar = true;
  Font font{};
  Color foreColor = kButtonText;
  Color backColor = kButtonFace;
  int scaleMode = kScaleTwips;
  bool autoRedraw = false;
  Color fillColor = kColorBlack;
  int fillStyle = kFSTransparent;

  FormDesign& At(double l, double t) {
    left = l;
    top = t;
    return *this;
  }
  FormDesign& Caption(std::string v) {
    caption = std::move(v);
    return *this;
  }
  FormDesign& Border(int v) {
    borderStyle = v;
    return *this;
  }
  // A fixed dialog: fixed border, no minimise or maximise button.
  FormDesign& Dialog() {
    borderStyle = kFixedDialog;
    minButton = maxButton = false;
    return *this;
  }
  FormDesign& NoControlBox() {
    controlBox = false;
    return *this;
  }
  FormDesign& Maximized() {
    windowState = kMaximized;
    return *this;
  }
  FormDesign& NotInTaskbar() {
    showInTaskbar = false;
    return *this;
  }
  FormDesign& WithFont(Font v) {
    font = std::move(v);
    return *this;
  }
  FormDesign& Bold() {
    font.bold = true;
    return *this;
  }
  FormDesign& ForeColor(Color v) {
    foreColor = v;
    return *this;
  }
  FormDesign& BackColor(Color v) {
    backColor = v;
    return *this;
  }
  FormDesign& Scale(int v) {
    scaleMode = v;
    return *this;
  }
  FormDesign& AutoRedraw() {
    autoRedraw = true;
    return *this;
  }
  FormDesign& FillColor(Color v) {
    fillColor = v;
    return *this;
  }
  FormDesign& FillStyle(int v) {
    fillStyle = v;
    return *this;
  }
};

class Form : public Surface {
 public:
  Form(Toolkit& toolkit, FormDesign design);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  ~Form() override;

  const std::string& Name() const { return design_.name; }
  Toolkit& App() const { return toolkit_; }

  // Loads the form when it is not loaded: every control back to its design, run-time array elements removed,
  // drawing cleared; then Form_Load.
  void Load();
  // Shows the form (loading it first). kModal runs its event loop until it is hidden or unloaded; showing a form
  // modally that is already shown raises run-time error 400.
  void Show(int style = kModeless);
  void Hide();
  // The program's own unload (reason kFormCode). Returns false when a handler cancelled it.
  bool Unload();
  // Unload for a reason; the toolkit's input layer uses kFormControlMenu for the close box.
  bool UnloadFor(int unloadMode);
  bool Loaded() const { return loaded_; }
  bool Visible() const { return visible_; }
  bool ShownModally() const { return modal_; }

  const std::string& Caption();
  void SetCaption(std::string v);
  // The window's place and size, frame included (what centring and resizing work with). The client area is the
  // designed size; setting a size keeps the frame and gives the client area the rest. A caption given later to a
  // window without one adds a title bar above an unchanged client area.
  double Left();
  double Top();
  double Width();
  double Height();
  void SetLeft(double v);
  void SetTop(double v);
  void SetWidth(double v);
  void SetHeight(double v);
  void Move(double left, std::optional<double> top = std::nullopt, std::optional<double> width = std::nullopt,
            std::optional<double> height = std::nullopt);
  int WindowState();
  void SetWindowState(int v);
  const std::string& Tag();
  void SetTag(std::string v);
  const std::string& FontName();
  double FontSize();
  bool FontBold();
  void SetFontName(std::string v);
  void SetFontSize(double v);
  void SetFontBold(bool v);
  Color ForeColor();
  Color BackColor();
  void SetForeColor(Color c);
  // Also erases the form's own drawing (see Surface); the picture boxes on it keep theirs.
  void SetBackColor(Color c);
  void Refresh();

  // The control with the keyboard focus, or nullptr.
  Control* ActiveControl();
  // Every control in declaration order (run-time array elements after the design's).
  const std::vector<Control*>& Controls() const { return controls_; }
  // Controls able to take the focus, in tab order.
  std::vector<Control*> TabOrder() const;
  // By name, and index for an array element; nullptr when there is none.
  Control* FindControl(std::string_view name, int index = -1) const;

  // For the toolkit and the backends; these never load the form.
  const FormDesign& Properties() const { return props_; }
  double InnerWidthTwips() const override;
  double InnerHeightTwips() const override;
  bool HasTitleBar() const;
  // What the window's frame adds to the client size: both side edges, and the top and bottom edges with the title
  // bar. Classic Windows metrics: a sizable edge is 4 pixels, any other border 3, the title bar 18; none without
  // a border.
  double FrameWidthTwips() const;
  double FrameHeightTwips() const;
  Form& OwnerForm() override { return *this; }

  // Internal bookkeeping of controls and focus.
  void RegisterControl(Control& control);
  void UnregisterControl(Control& control);
  void RegisterArray(ControlArrayBase* array) { arrays_.push_back(array); }
  void FocusControl(Control* control);
  void Touch();
  void Changed();
  int NextControlOrder() { return nextOrder_++; }
  Control* PendingFocus() const { return pendingFocus_; }

 protected:
  virtual void Form_Load() {}
  virtual void Form_QueryUnload(int& /*cancel*/, int /*unloadMode*/) {}
  virtual void Form_Unload(int& /*cancel*/) {}
  virtual void Form_Paint() {}

  Toolkit& SurfaceToolkit() const override { return toolkit_; }
  const Font& SurfaceFont() const override { return props_.font; }
  Color SurfaceForeColor() const override { return props_.foreColor; }
  void SurfaceTouch() override { Touch(); }
  void SurfaceChanged() override { Changed(); }

 private:
  friend class Toolkit;
  void BecomeVisible();
  void ApplyWindowState();

  Toolkit& toolkit_;
  FormDesign design_;
  FormDesign props_;
  std::string tag_;
  std::vector<Control*> controls_;
  std::vector<ControlArrayBase*> arrays_;
  Control* activeControl_ = nullptr;
  Control* pendingFocus_ = nullptr;
  bool loaded_ = false;
  bool loading_ = false;
  bool visible_ = false;
  bool modal_ = false;
  int nextOrder_ = 0;
};

}  // namespace platform::toolkit
