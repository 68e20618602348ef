// Controls as the forms declare them: a Design (name, twip place and size, the designed properties) per control,
// declared as members of the form class; event handlers are assigned as std::function slots that call the form's
// methods. Frames and picture boxes contain controls; forms and picture boxes draw (Surface).
//
// Positions and sizes are in the scale of the control's container (twips on a twip form, pixels inside a pixel-scale
// picture box); the toolkit keeps them in twips. Reading or setting any property of a control loads its form when
// the form is not loaded, as the window system of this program's world does; a Load resets every control to its
// design.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit/Constants.h"
#include "platform/toolkit/Dde.h"

namespace platform::toolkit {

class Form;
class Toolkit;
class Control;
class ControlArrayBase;

enum class ControlKind {
  Label,
  CommandButton,
  TextBox,
  PictureBox,
  Image,
  Shape,
  Line,
  Frame,
  ComboBox,
  DriveListBox,
  DirListBox
};
std::string_view ControlKindName(ControlKind kind);

// A control as designed. Geometry in twips, relative to the container. Unset optionals take the kind's default.
struct Design {
  explicit Design(std::string controlName, double l = 0, double t = 0, double w = 0, double h = 0)
      : name(std::move(controlName)), left(l), top(t), width(w), height(h) {}

  std::string name;
  double left, top, width, height;
  std::string caption;  // caption of labels, buttons and frames; text of text boxes
  Font font{};
  std::optional<Color> foreColor, backColor;
  std::optional<int> borderStyle;
  bool autoSize = false;
  bool wordWrap = false;
  int alignment = kLeftJustify;
  bool visible = true;
  bool enabled = true;
  bool isDefault = false;
  bool isCancel = false;
  bool tabStop = true;
  std::optional<int> tabIndex;    // declaration order when unset
  int scaleMode = kScaleTwips;    // picture boxes
  bool autoRedraw = false;        // picture boxes
  Color fillColor = kColorBlack;  // picture boxes and shapes
  int fillStyle = kFSTransparent;
  Picture picture{};                      // picture boxes and images
  Color borderColor = kColorBlack;        // shapes and lines
  int borderWidth = 1;                    // shapes, in pixels
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // lines
  int maxLength = 0;                      // text boxes; 0 = no limit
  std::string tag;

  Design& Caption(std::string v) {
    caption = std::move(v);
    return *this;
  }
  Design& Text(std::string v) {
    caption = std::move(v);
    return *this;
  }
  Design& WithFont(Font v) {
    font = std::move(v);
    return *this;
  }
  Design& Bold() {
    font.bold = true;
    return *this;
  }
  Design& ForeColor(Color v) {
    foreColor = v;
    return *this;
  }
  Design& BackColor(Color v) {
    backColor = v;
    return *this;
  }
  Design& Border(int v) {
    borderStyle = v;
    return *this;
  }
  Design& AutoSize() {
    autoSize = true;
    return *this;
  }
  Design& WordWrap() {
    wordWrap = true;
    return *this;
  }
  Design& Align(int v) {
    alignment = v;
    return *this;
  }
  Design& Hidden() {
    visible = false;
    return *this;
  }
  Design& Disabled() {
    enabled = false;
    return *this;
  }
  Design& Default() {
    isDefault = true;
    return *this;
  }
  Design& Cancel() {
    isCancel = true;
    return *this;
  }
  Design& NoTabStop() {
    tabStop = false;
    return *this;
  }
  Design& TabIndex(int v) {
    tabIndex = v;
    return *this;
  }
  Design& Scale(int v) {
    scaleMode = v;
    return *this;
  }
  Design& AutoRedraw() {
    autoRedraw = true;
    return *this;
  }
  Design& FillColor(Color v) {
    fillColor = v;
    return *this;
  }
  Design& FillStyle(int v) {
    fillStyle = v;
    return *this;
  }
  Design& WithPicture(Picture v) {
    picture = std::move(v);
    return *this;
  }
  Design& BorderColor(Color v) {
    borderColor = v;
    return *this;
  }
  Design& BorderWidth(int v) {
    borderWidth = v;
    return *this;
  }
  Design& Points(double ax, double ay, double bx, double by) {
    x1 = ax;
    y1 = ay;
    x2 = bx;
    y2 = by;
    return *this;
  }
  Design& MaxLength(int v) {
    maxLength = v;
    return *this;
  }
  Design& Tag(std::string v) {
    tag = std::move(v);
    return *this;
  }
};

// Event slots of a single control. Mouse positions are in the control's own scale (picture boxes) or in its
// container's scale (other controls), measured from the control's top-left corner.
struct ControlEvents {
  std::function<void()> OnClick, OnChange, OnGotFocus, OnLostFocus, OnPaint;
  std::function<void(int&keyCode, int shift)> OnKeyDown, OnKeyUp;
  std::function<void(int& keyAscii)> OnKeyPress;
  std::function<void(int button, int shift, double x, double y)> OnMouseDown, OnMouseMove, OnMouseUp;
};

// Event slots of a control array: the same events with the element's index first.
struct ArrayEvents {
  std::function<void(int index)> OnClick, OnChange, OnGotFocus, OnLostFocus, OnPaint;
  std::function<void(int index, int&keyCode, int shift)> OnKeyDown, OnKeyUp;
  std::function<void(int index, int& keyAscii)> OnKeyPress;
  std::function<void(int index, int button, int shift, double x, double y)> OnMouseDown, OnMouseMove, OnMouseUp;
};

// Something that holds controls: a form, a frame or a picture box. Its scale maps its children's coordinates.
class Container {
 public:
  virtual ~Container() = default;
  virtual Form& OwnerForm() = 0;
  virtual Control* AsControl() { return nullptr; }
  // Twips per unit of the scale in which the children are placed.
  virtual double UnitX() const { return 1.0; }
  virtual double UnitY() const { return 1.0; }
};

// One recorded drawing operation. Coordinates in twips from the inner top-left corner of the surface.
struct DrawOp {
  enum class Kind { Line, Box, FilledBox, Text };
  Kind kind = Kind::Line;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // Text: the position in x1, y1
  Color color = kColorBlack;              // the pen; the fill of a FilledBox
  Color fillColor = kColorBlack;          // interior of a Box when fillStyle is solid
  int fillStyle = kFSTransparent;
  int drawMode = R2_COPYPEN;
  std::string text;
  Font font{};
};

enum class LineKind { Line, Box, BoxFilled };  // Line ..., B and BF

// Drawing on a form or picture box. The drawing is recorded: Drawing() lists what was drawn since the drawing was
// last erased, which is the surface's picture when AutoRedraw keeps it in memory, and what a backend paints. Cls
// erases it, and so does every assignment of the back colour of a form or picture box, even of the colour it has:
// the new colour then shows alone, and a progress bar that sets its colours before each step relies on that.
//
// The record is bounded, since a program may draw without end (a progress bar draws after every file): when it
// reaches kDrawingLimit ops, the surface has the backend paint its form now (Backend::Refresh) and then forgets
// all but the last kDrawingKept. A backend that keeps a picture of its own must therefore have painted every op
// recorded when Refresh returns; one without pixels never needs old ops. Ops are numbered within a generation
// (each erase or reset starts the next one): Drawing()[i] is op ForgottenOps() + i, so a backend tells by number
// what it has painted, and paints a new generation afresh over the current backdrop.
class Surface : public Container {
 public:
  static constexpr std::size_t kDrawingLimit = 2048;
  static constexpr std::size_t kDrawingKept = 1024;

  // Line (x1, y1)-(x2, y2), colour, B|BF. Without a colour, the fore colour. A box without F is filled inside
  // with the fill colour when the fill style is solid. The drawing position moves to (x2, y2).
  void Line(double x1, double y1, double x2, double y2, std::optional<Color> color = std::nullopt,
            LineKind kind = LineKind::Line);
  // Line -(x2, y2): from the drawing position.
  void LineTo(double x2, double y2, std::optional<Color> color = std::nullopt, LineKind kind = LineKind::Line);
  // Clears the drawing; the drawing position goes back to the origin.
  void Cls();
  // Prints text at the drawing position in the fore colour and the font; then the position goes to the start of
  // the next line.
  void Print(std::string_view text);
  double TextWidth(std::string_view text);
  double TextHeight(std::string_view text);

  double CurrentX();
  double CurrentY();
  void SetCurrentX(double x);
  void SetCurrentY(double y);
  int DrawMode();
  void SetDrawMode(int mode);
  Color FillColor();
  void SetFillColor(Color c);
  int FillStyle();
  void SetFillStyle(int style);
  bool AutoRedraw();
  void SetAutoRedraw(bool on);

  int ScaleMode();
  // Setting the scale mode to twips or pixels resets the scale to the inner size.
  void SetScaleMode(int mode);
  // The inner size in the scale's units.
  double ScaleWidth();
  double ScaleHeight();
  // A scale of one's own (user scale): the inner size is divided into this many units. The window keeps its size.
  void SetScaleWidth(double units);
  void SetScaleHeight(double units);

  // The most recent ops of this generation, oldest first.
  const std::vector<DrawOp>& Drawing() const { return drawing_; }
  std::uint64_t DrawingGeneration() const { return generation_; }
  // Ops of this generation that are no longer in Drawing().
  std::uint64_t ForgottenOps() const { return forgotten_; }
  // The text printed last in this generation, even when its op is forgotten; empty when none was.
  std::string LastText() const;

  double UnitX() const override;
  double UnitY() const override;
  virtual double InnerWidthTwips() const = 0;
  virtual double InnerHeightTwips() const = 0;

 protected:
  virtual Toolkit& SurfaceToolkit() const = 0;
  virtual const Font& SurfaceFont() const = 0;
  virtual Color SurfaceForeColor() const = 0;
  virtual void SurfaceTouch() = 0;
  virtual void SurfaceChanged() = 0;
  void ResetSurface(int scaleMode, bool autoRedraw, Color fillColor, int fillStyle);
  void Record(DrawOp op);
  // The erase of a new back colour. The drawing position stays: only Cls sends it home.
  void EraseForBackColor();

 private:
  void NewGeneration();
  void Forget();
  std::vector<DrawOp> drawing_;
  std::uint64_t generation_ = 0;
  std::uint64_t forgotten_ = 0;
  std::string forgottenText_;           // the last text among the forgotten ops
  double currentX_ = 0, currentY_ = 0;  // twips
  int drawMode_ = R2_COPYPEN;
  Color fillColor_ = kColorBlack;
  int fillStyle_ = kFSTransparent;
  bool autoRedraw_ = false;
  int scaleMode_ = kScaleTwips;
  double userWidth_ = 0, userHeight_ = 0;  // units, for kScaleUser
};

class Control : public ControlEvents {
 public:
  Control(Container& container, Design design, ControlKind kind);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control();

  ControlKind Kind() const { return kind_; }
  const std::string& Name() const { return design_.name; }
  int Index() const { return index_; }  // the element's index in a control array, -1 for a single control
  std::string FullName() const;         // "lblDisk(2)" for an array element
  Form& Parent() const { return form_; }
  Container& ContainerOf() const { return container_; }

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

  bool Visible();
  void SetVisible(bool v);
  bool Enabled();
  void SetEnabled(bool v);
  const std::string& Tag();
  void SetTag(std::string v);
  int TabIndex();
  bool TabStop();
  void SetTabStop(bool v);

  const std::string& FontName();
  double FontSize();
  bool FontBold();
  void SetFontName(std::string v);
  void SetFontSize(double v);
  void SetFontBold(bool v);
  Color ForeColor();
  Color BackColor();
  void SetForeColor(Color c);
  // On a picture box this also erases its drawing (see Surface).
  void SetBackColor(Color c);

  // Gives the control the keyboard focus (GotFocus/LostFocus follow). On a form not shown yet the control gets
  // the focus when the form appears. A hidden or disabled control raises run-time error 5.
  void SetFocus();
  void Refresh();

  // For the toolkit and the backends; these never load the form.
  const Design& Properties() const { return props_; }  // current values, geometry in twips
  virtual bool CanFocus() const { return false; }
  bool ShownAndEnabled() const;  // visible and enabled, and so is every container up to the form
  virtual std::string VisibleText() const { return {}; }
  ControlArrayBase* Array() const { return array_; }

  // Event raising, for the toolkit's input layer. Arrays receive the events of their elements.
  void RaiseClick();
  void RaiseChange();
  void RaiseGotFocus();
  void RaiseLostFocus();
  void RaisePaint();
  void RaiseKeyDown(int& keyCode, int shift);
  void RaiseKeyUp(int& keyCode, int shift);
  void RaiseKeyPress(int& keyAscii);
  void RaiseMouseDown(int button, int shift, double x, double y);
  void RaiseMouseMove(int button, int shift, double x, double y);
  void RaiseMouseUp(int button, int shift, double x, double y);

  // Back to the design (at every Load of the form).
  virtual void Reset();
  // The form is being unloaded.
  virtual void Unloaded() {}

 protected:
  void Touch() const;    // loads the form on first use
  void Changed() const;  // tells the backend something it shows changed
  Toolkit& App() const;
  virtual void SizeChanged() {}
  virtual void BackColorChanged() {}

  Design design_;
  Design props_;

 private:
  friend class ControlArrayBase;
  template <class T>
  friend class ControlArray;
  void JoinArray(ControlArrayBase* array, int index) {
    array_ = array;
    index_ = index;
  }

  Form& form_;
  Container& container_;
  ControlKind kind_;
  ControlArrayBase* array_ = nullptr;
  int index_ = -1;
  int order_ = 0;  // declaration order, for the tab order
};

class Label : public Control {
 public:
  Label(Container& container, Design design) : Control(container, std::move(design), ControlKind::Label) {}
  ~Label() override;

  const std::string& Caption();
  void SetCaption(std::string v);
  bool AutoSize();
  void SetAutoSize(bool v);
  bool WordWrap();
  void SetWordWrap(bool v);
  int Alignment();
  void SetAlignment(int v);
  int BorderStyle();
  void SetBorderStyle(int v);

  // The label as the client end of a DDE conversation. LinkTopic is "application|topic"; LinkMode 0 closes the
  // link, 1 (automatic), 2 (manual) or 3 (notify) opens it through the toolkit's DdeClient; LinkTimeout is in
  // tenths of a second. Failures are run-time errors 282, 285, 286 and 293.
  const std::string& LinkTopic();
  void SetLinkTopic(std::string v);
  int LinkMode();
  void SetLinkMode(int mode);
  int LinkTimeout();
  void SetLinkTimeout(int tenths);
  void LinkExecute(std::string_view command);

  // The caption as it is drawn: one entry per line after wrapping, mnemonic ampersands removed.
  std::vector<std::string> DisplayLines() const;
  std::string VisibleText() const override;
  void Reset() override;
  void Unloaded() override;

 protected:
  void SizeChanged() override;

 private:
  void Fit();
  std::string linkTopic_;
  int linkMode_ = 0;
  int linkTimeout_ = 50;
  std::unique_ptr<DdeConversation> conversation_;
};

class CommandButton : public Control {
 public:
  CommandButton(Container& container, Design design)
      : Control(container, std::move(design), ControlKind::CommandButton) {}
  const std::string& Caption();
  void SetCaption(std::string v);
  bool Default();
  // Making a button the default one clears the default of every other button of the form.
  void SetDefault(bool v);
  bool Cancel();
  void SetCancel(bool v);
  bool CanFocus() const override { return true; }
  std::string VisibleText() const override;
};

class Frame : public Control, public Container {
 public:
  Frame(Container& container, Design design) : Control(container, std::move(design), ControlKind::Frame) {}
  const std::string& Caption();
  void SetCaption(std::string v);
  Form& OwnerForm() override { return Parent(); }
  Control* AsControl() override { return this; }
  std::string VisibleText() const override;
};

class TextBox : public Control {
 public:
  TextBox(Container& container, Design design) : Control(container, std::move(design), ControlKind::TextBox) {}
  const std::string& Text();
  // Raises Change when the text differs. MaxLength limits what the user types, not what the program sets.
  void SetText(std::string v);
  int MaxLength();
  void SetMaxLength(int v);
  // Selection in characters.
  int SelStart();
  int SelLength();
  void SetSelStart(int v);
  void SetSelLength(int v);
  bool CanFocus() const override { return true; }
  std::string VisibleText() const override { return props_.caption; }
  void Reset() override;

 private:
  int selStart_ = 0, selLength_ = 0;
};

class PictureBox : public Control, public Surface {
 public:
  PictureBox(Container& container, Design design);
  int BorderStyle();
  void SetBorderStyle(int v);
  const Picture& CurrentPicture();
  // With AutoSize the box takes the picture's size (plus its border).
  void SetPicture(Picture p);
  Form& OwnerForm() override { return Parent(); }
  Control* AsControl() override { return this; }
  bool CanFocus() const override { return true; }
  std::string VisibleText() const override;  // the text printed last
  double InnerWidthTwips() const override;
  double InnerHeightTwips() const override;
  void Reset() override;

 protected:
  Toolkit& SurfaceToolkit() const override { return App(); }
  const Font& SurfaceFont() const override { return props_.font; }
  Color SurfaceForeColor() const override { return *props_.foreColor; }
  void SurfaceTouch() override { Touch(); }
  void SurfaceChanged() override { Changed(); }
  void BackColorChanged() override { EraseForBackColor(); }

 private:
  void Fit();
  double BorderTwips() const;
};

class Image : public Control {
 public:
  Image(Container& container, Design design);
  const Picture& CurrentPicture();
  void SetPicture(Picture p);  // the image takes the picture's size
  void Reset() override;

 private:
  void Fit();
};

class Shape : public Control {
 public:
  Shape(Container& container, Design design) : Control(container, std::move(design), ControlKind::Shape) {}
  Color BorderColor();
  void SetBorderColor(Color c);
  int BorderWidth();
  void SetBorderWidth(int pixels);
  Color FillColor();
  void SetFillColor(Color c);
  int FillStyle();
  void SetFillStyle(int style);
};

// The line control (the drawing method Line of forms and picture boxes is another thing).
class LineControl : public Control {
 public:
  LineControl(Container& container, Design design) : Control(container, std::move(design), ControlKind::Line) {}
  double X1();
  double Y1();
  double X2();
  double Y2();
  void SetX1(double v);
  void SetY1(double v);
  void SetX2(double v);
  void SetY2(double v);
  Color BorderColor();
  void SetBorderColor(Color c);
};

// A drop-down list without typing.
class ComboBox : public Control {
 public:
  ComboBox(Container& container, Design design) : Control(container, std::move(design), ControlKind::ComboBox) {}
  void AddItem(std::string item, std::optional<int> index = std::nullopt);
  void Clear();
  int ListCount();
  std::string List(int index);  // run-time error 381 outside 0 .. ListCount - 1
  int ListIndex();
  // -1 selects nothing. Raises Click when the selection changes; run-time error 380 outside -1 .. ListCount - 1.
  void SetListIndex(int index);
  long ItemData(int index);
  void SetItemData(int index, long value);
  std::string Text();  // the selected item, empty when none
  bool CanFocus() const override { return true; }
  std::string VisibleText() const override;
  void Reset() override;

 private:
  struct Item {
    std::string text;
    long data = 0;
  };
  std::vector<Item> items_;
  int listIndex_ = -1;
};

// The drives of the machine, from the toolkit's FileSystemView. An entry reads "c:" or "c: [label]".
class DriveListBox : public Control {
 public:
  DriveListBox(Container& container, Design design)
      : Control(container, std::move(design), ControlKind::DriveListBox) {}
  std::string Drive();
  // Takes the first letter of the text; raises Change when the drive differs; run-time error 68 for a letter the
  // machine has no drive for.
  void SetDrive(std::string_view drive);
  int ListCount();
  std::string List(int index);
  int ListIndex();
  bool CanFocus() const override { return true; }
  std::string VisibleText() const override;
  void Reset() override;

 private:
  std::vector<std::string> Entries() const;
  char drive_ = 0;
};

// The directory tree of the current path: List(-1) is the path itself, List(0 .. ListCount - 1) its sub
// directories (full paths), List(-2), List(-3) ... the directories above it.
class DirListBox : public Control {
 public:
  DirListBox(Container& container, Design design) : Control(container, std::move(design), ControlKind::DirListBox) {}
  std::string Path();
  // Raises Change when the path differs; run-time error 68 when the drive does not exist, 76 when the directory
  // does not.
  void SetPath(std::string_view path);
  int ListCount();
  std::string List(int index);
  int ListIndex();
  void SetListIndex(int index);
  bool CanFocus() const override { return true; }
  std::string VisibleText() const override { return path_; }
  void Reset() override;

 private:
  std::string path_;
  int listIndex_ = -1;
};

class ControlArrayBase : public ArrayEvents {
 public:
  virtual ~ControlArrayBase() = default;
  virtual void RemoveRuntimeElements() = 0;
};

// A control array: element 0 is declared with the form; further elements are made at run time with Load(index),
// copying the current properties of the lowest element except that a new element is hidden.
template <class T>
class ControlArray : public ControlArrayBase {
 public:
  ControlArray(Container& container, Design design) : container_(container), first_(container, std::move(design)) {
    first_.JoinArray(this, 0);
    RegisterArray();
  }

  // Run-time error 340 for an index without an element.
  T& operator[](int index);
  bool Exists(int index) const { return index == 0 || extra_.count(index) != 0; }
  // Run-time error 360 when the element exists already.
  void Load(int index);
  // Run-time error 362 for element 0, which the design made.
  void Unload(int index);
  int LBound() const { return 0; }
  int UBound() const { return extra_.empty() ? 0 : extra_.rbegin()->first; }
  int Count() const { return 1 + static_cast<int>(extra_.size()); }
  void RemoveRuntimeElements() override;

 private:
  void RegisterArray();
  Container& container_;
  T first_;
  std::map<int, std::unique_ptr<T>> extra_;
  std::vector<std::unique_ptr<T>> retired_;  // unloaded elements, kept until the form loads again
};

// Helpers the template needs from the form without including it here.
void RegisterControlArray(Form& form, ControlArrayBase* array);
void DetachControl(Form& form, Control& control);
void TouchForm(Form& form);
[[noreturn]] void RaiseControlArrayError(int number, const std::string& name, int index);

template <class T>
void ControlArray<T>::RegisterArray() {
  RegisterControlArray(container_.OwnerForm(), this);
}

template <class T>
T& ControlArray<T>::operator[](int index) {
  TouchForm(container_.OwnerForm());
  if (index == 0) return first_;
  auto it = extra_.find(index);
  if (it == extra_.end()) RaiseControlArrayError(340, first_.Name(), index);
  return *it->second;
}

template <class T>
void ControlArray<T>::Load(int index) {
  TouchForm(container_.OwnerForm());
  if (Exists(index) || index < 0) RaiseControlArrayError(360, first_.Name(), index);
  Design copy = first_.Properties();
  copy.visible = false;
  copy.tabIndex.reset();
  auto element = std::make_unique<T>(first_.ContainerOf(), std::move(copy));
  element->JoinArray(this, index);
  extra_[index] = std::move(element);
}

template <class T>
void ControlArray<T>::Unload(int index) {
  TouchForm(container_.OwnerForm());
  if (index == 0) RaiseControlArrayError(362, first_.Name(), index);
  auto it = extra_.find(index);
  if (it == extra_.end()) RaiseControlArrayError(340, first_.Name(), index);
  DetachControl(container_.OwnerForm(), *it->second);
  retired_.push_back(std::move(it->second));
  extra_.erase(it);
}

template <class T>
void ControlArray<T>::RemoveRuntimeElements() {
  retired_.clear();
  for (auto& [index, element] : extra_) {
    DetachControl(container_.OwnerForm(), *element);
    retired_.push_back(std::move(element));
  }
  extra_.clear();
}

}  // namespace platform::toolkit
