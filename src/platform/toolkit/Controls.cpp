/*
 * Implements the live state of a form's controls and the drawing surface that picture boxes build
 * on: properties, fitted sizes, recorded drawing and events. Property accessors first call Touch
 * or SurfaceTouch, so the owner is told before the state is read or written. Positions and sizes
 * are held in twips and converted with the units of the container or surface on the way in and
 * out. Where a setter does more than store, it stores first, then refits the size, then reports
 * the change, and raises an event last, so a handler sees finished state. Reset copies the design
 * over the live properties, after which the derived classes rebuild what they keep outside them.
 */
#include "platform/toolkit/Controls.h"

#include <algorithm>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"
#include "platform/toolkit/Form.h"
#include "platform/toolkit/Toolkit.h"

namespace platform::toolkit {
namespace {

// Run-time errors of controls that the base table does not name.
constexpr int errInvalidPropertyValue = 380;
constexpr int errInvalidPropertyArrayIndex = 381;

// Never returns, so callers can end a function or a switch case with it. An empty description
// selects the RuntimeError constructor that takes the number alone.
[[noreturn]] void Raise(int number, std::string description = {}) {
  if (description.empty()) throw RuntimeError(number);
  throw RuntimeError(number, std::move(description));
}

// Fills only what the design left unset. Afterwards both colours and the border style hold a
// value, which is what lets the getters dereference these optionals without a check.
Design WithKindDefaults(Design d, ControlKind kind) {
  const bool listLike = kind == ControlKind::TextBox || kind == ControlKind::ComboBox ||
                        kind == ControlKind::DriveListBox || kind == ControlKind::DirListBox;
  if (!d.foreColor) d.foreColor = listLike ? kWindowText : kButtonText;
  if (!d.backColor) d.backColor = listLike ? kWindowBackground : kButtonFace;
  if (!d.borderStyle) {
    d.borderStyle = (kind == ControlKind::PictureBox || kind == ControlKind::TextBox) ? kFixedSingle : kBSNone;
  }
  return d;
}

// The caption as drawn: "&x" underlines x (the ampersand is not drawn), "&&" is one ampersand.
std::string StripMnemonics(std::string_view caption) {
  std::string out;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    // The character after an ampersand is copied without being examined, so the second half of
    // "&&" is not taken for a new marker: "A&&B" gives "A&B" and "&File" gives "File".
    if (caption[i] == '&' && i + 1 < caption.size()) {
      ++i;
    } else if (caption[i] == '&') {
      // An ampersand at the very end has nothing to underline and is dropped.
      continue;
    }
    out += caption[i];
  }
  return out;
}

// Breaks at CR, LF or CRLF. The list starts with one empty entry, so empty text gives one empty
// paragraph, and a break at the end adds another: "a\n" gives "a" and "".
std::vector<std::string> SplitParagraphs(std::string_view s) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The CR of a pair is skipped and the LF ends the paragraph; acting on both would add an empty
    // paragraph between two lines.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    if (s[i] == '\n' || s[i] == '\r') {
      out.emplace_back();
    } else {
      out.back() += s[i];
    }
  }
  return out;
}

// Greedy word wrap at blanks; the blanks where a line breaks are dropped, blanks inside a line kept. A word wider
// than the whole width stays on a line of its own.
std::vector<std::string> Wrap(const Toolkit& app, const Font& font, const std::string& paragraph, double width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  bool first = true;
  while (i < paragraph.size()) {
    // Each pass takes a run of blanks and the word behind it. Either may be empty, but not both,
    // so the loop always advances.
    const std::size_t blanksStart = i;
    while (i < paragraph.size() && paragraph[i] == ' ') ++i;
    const std::string blanks = paragraph.substr(blanksStart, i - blanksStart);
    const std::size_t wordStart = i;
    while (i < paragraph.size() && paragraph[i] != ' ') ++i;
    const std::string word = paragraph.substr(wordStart, i - wordStart);
    // The first word is taken with its leading blanks and without measuring; otherwise a first
    // word that is too wide would leave an empty line above it.
    if (first) {
      line = blanks + word;
      first = false;
      continue;
    }
    const std::string candidate = line + blanks + word;
    // An empty word means the paragraph ends in blanks, which stay on the line instead of opening
    // a new one. Otherwise the whole candidate is measured, not the word alone: with a width of
    // 1000, a candidate of 1100 pushes the line as it was and the word starts the next one.
    if (word.empty() || app.Measure(font, candidate).width <= width) {
      line = candidate;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  // The line being built has not been pushed yet. For an empty paragraph this gives one empty
  // line, so blank lines still count towards a label's height.
  lines.push_back(line);
  return lines;
}

}  // namespace

std::string_view ControlKindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label:
      return "Label";
    case ControlKind::CommandButton:
      return "CommandButton";
    case ControlKind::TextBox:
      return "TextBox";
    case ControlKind::PictureBox:
      return "PictureBox";
    case ControlKind::Image:
      return "Image";
    case ControlKind::Shape:
      return "Shape";
    case ControlKind::Line:
      return "Line";
    case ControlKind::Frame:
      return "Frame";
    case ControlKind::ComboBox:
      return "ComboBox";
    case ControlKind::DriveListBox:
      return "DriveListBox";
    case ControlKind::DirListBox:
      return "DirListBox";
  }
  // Answers for a value outside the kinds listed above.
  return "Control";
}

// ---- Surface ----

double Surface::UnitX() const {
  // Twips per scale unit across. In user scale the inner width is shared out over the user units:
  // 3000 twips over 100 units gives 30, and the unit grows or shrinks with the surface. A user
  // width of 0, as after ResetSurface, counts as one twip per unit.
  switch (scaleMode_) {
    case kScalePixels:
      return SurfaceToolkit().Platform().TwipsPerPixelX();
    case kScaleUser:
      return userWidth_ != 0 ? InnerWidthTwips() / userWidth_ : 1.0;
    default:
      return 1.0;
  }
}

// Worked out apart from UnitX, so in user scale the two axes can have units of different size.
double Surface::UnitY() const {
  switch (scaleMode_) {
    case kScalePixels:
      return SurfaceToolkit().Platform().TwipsPerPixelY();
    case kScaleUser:
      return userHeight_ != 0 ? InnerHeightTwips() / userHeight_ : 1.0;
    default:
      return 1.0;
  }
}

// Reports no change, unlike Cls. The user extents go to 0, so a design in user scale starts at one
// twip per unit until ScaleWidth and ScaleHeight are set.
void Surface::ResetSurface(int scaleMode, bool autoRedraw, Color fillColor, int fillStyle) {
  NewGeneration();
  currentX_ = currentY_ = 0;
  drawMode_ = R2_COPYPEN;
  fillColor_ = fillColor;
  fillStyle_ = fillStyle;
  autoRedraw_ = autoRedraw;
  scaleMode_ = scaleMode;
  userWidth_ = userHeight_ = 0;
}

// Empties the drawing and gives it a new number, by which Forget can tell that the drawing it was
// trimming is gone. The forgotten count and text describe the old drawing and must go with it.
void Surface::NewGeneration() {
  drawing_.clear();
  ++generation_;
  forgotten_ = 0;
  forgottenText_.clear();
}

// Line and Print both end here. The op is appended before Forget runs, so the refresh made there
// already includes it.
void Surface::Record(DrawOp op) {
  drawing_.push_back(std::move(op));
  if (drawing_.size() >= kDrawingLimit) Forget();
  SurfaceChanged();
}

// Cuts the list down to the newest kDrawingKept ops in one go. If the limit were 1000 with 600
// kept, 400 would be dropped and the next trim would come 400 ops later, not at the next op.
void Surface::Forget() {
  const std::size_t gone = drawing_.size() - kDrawingKept;
  // Refresh can lead to code that clears this drawing. The number is noted beforehand because gone
  // was computed from the old size and would not fit a new list.
  const std::uint64_t generation = generation_;
  // Whatever keeps pixels of this drawing paints it now; afterwards nothing needs the oldest ops.
  SurfaceToolkit().Platform().Refresh(OwnerForm());
  if (generation_ != generation) return;  // cleared meanwhile: nothing left to forget
  const auto end = drawing_.begin() + static_cast<std::ptrdiff_t>(gone);
  // Walks backwards from the cut to the newest text among the ops about to be erased and saves it
  // for LastText. If they hold no text, the one saved by an earlier trim stays valid.
  for (auto it = end; it != drawing_.begin();) {
    if ((--it)->kind == DrawOp::Kind::Text) {
      forgottenText_ = std::move(it->text);
      break;
    }
  }
  drawing_.erase(drawing_.begin(), end);
  // A running total, so forgotten_ plus an index in drawing_ is an op's position in the whole
  // drawing since the last clear.
  forgotten_ += gone;
}

// Searches from the newest op back. When no kept op is text, the one saved by Forget is the
// latest; it is empty if nothing was printed since the last clear.
std::string Surface::LastText() const {
  for (auto it = drawing_.rbegin(); it != drawing_.rend(); ++it) {
    if (it->kind == DrawOp::Kind::Text) return it->text;
  }
  return forgottenText_;
}

void Surface::Line(double x1, double y1, double x2, double y2, std::optional<Color> color, LineKind kind) {
  SurfaceTouch();
  DrawOp op;
  op.kind = kind == LineKind::Line ? DrawOp::Kind::Line
                                   : (kind == LineKind::Box ? DrawOp::Kind::Box : DrawOp::Kind::FilledBox);
  // Converted to twips at the scale in force now, so a later change of scale does not move what is
  // already drawn. At 15 twips per pixel, x = 10 is stored as 150.
  op.x1 = x1 * UnitX();
  op.y1 = y1 * UnitY();
  op.x2 = x2 * UnitX();
  op.y2 = y2 * UnitY();
  op.color = color.value_or(SurfaceForeColor());
  // The fill and draw mode are copied into the op, so changing them later affects only later
  // drawing.
  op.fillColor = fillColor_;
  op.fillStyle = fillStyle_;
  op.drawMode = drawMode_;
  // The pen moves to the end point, from which the next LineTo starts.
  currentX_ = op.x2;
  currentY_ = op.y2;
  Record(std::move(op));
}

// The pen is kept in twips but Line expects scale units, so the start is divided by the unit here
// and multiplied again there.
void Surface::LineTo(double x2, double y2, std::optional<Color> color, LineKind kind) {
  SurfaceTouch();
  Line(currentX_ / UnitX(), currentY_ / UnitY(), x2, y2, color, kind);
}

// Drops the drawing but leaves the pen where it is, whereas Cls also moves it to the origin.
void Surface::EraseForBackColor() {
  NewGeneration();
  SurfaceChanged();
}

void Surface::Cls() {
  SurfaceTouch();
  NewGeneration();
  currentX_ = currentY_ = 0;
  SurfaceChanged();
}

void Surface::Print(std::string_view text) {
  SurfaceTouch();
  DrawOp op;
  op.kind = DrawOp::Kind::Text;
  // The pen is already in twips and needs no conversion. After the text it moves down by the
  // measured height and back to the left edge, so calls stack as lines and an x set with
  // SetCurrentX holds for one Print only.
  op.x1 = currentX_;
  op.y1 = currentY_;
  op.color = SurfaceForeColor();
  op.drawMode = drawMode_;
  op.text = std::string(text);
  op.font = SurfaceFont();
  currentY_ += SurfaceToolkit().Measure(SurfaceFont(), text).height;
  currentX_ = 0;
  Record(std::move(op));
}

double Surface::TextWidth(std::string_view text) {
  SurfaceTouch();
  return SurfaceToolkit().Measure(SurfaceFont(), text).width / UnitX();
}

double Surface::TextHeight(std::string_view text) {
  SurfaceTouch();
  return SurfaceToolkit().Measure(SurfaceFont(), text).height / UnitY();
}

// The answer depends on the scale of the moment: a pen at 150 twips reads 150 in twips and 10 in
// pixels of 15 twips.
double Surface::CurrentX() {
  SurfaceTouch();
  return currentX_ / UnitX();
}
double Surface::CurrentY() {
  SurfaceTouch();
  return currentY_ / UnitY();
}
void Surface::SetCurrentX(double x) {
  SurfaceTouch();
  currentX_ = x * UnitX();
}
void Surface::SetCurrentY(double y) {
  SurfaceTouch();
  currentY_ = y * UnitY();
}
int Surface::DrawMode() {
  SurfaceTouch();
  return drawMode_;
}
void Surface::SetDrawMode(int mode) {
  SurfaceTouch();
  // Checked before the store, so a refused value leaves the old mode in force. The range is that
  // of the Windows raster operation codes, to which R2_NOTXORPEN and R2_COPYPEN belong.
  if (mode < 1 || mode > 16) Raise(errInvalidPropertyValue, "Invalid property value");
  drawMode_ = mode;
}
Color Surface::FillColor() {
  SurfaceTouch();
  return fillColor_;
}
// No change is reported: recorded ops carry their own fill colour and look the same as before.
void Surface::SetFillColor(Color c) {
  SurfaceTouch();
  fillColor_ = c;
}
int Surface::FillStyle() {
  SurfaceTouch();
  return fillStyle_;
}
void Surface::SetFillStyle(int style) {
  SurfaceTouch();
  fillStyle_ = style;
}
bool Surface::AutoRedraw() {
  SurfaceTouch();
  return autoRedraw_;
}
void Surface::SetAutoRedraw(bool on) {
  SurfaceTouch();
  autoRedraw_ = on;
}
int Surface::ScaleMode() {
  SurfaceTouch();
  return scaleMode_;
}

void Surface::SetScaleMode(int mode) {
  SurfaceTouch();
  if (mode == kScaleUser) {
    // Both extents are read in the old mode, before scaleMode_ changes, because UnitX and UnitY
    // depend on it. A surface of 200 by 100 pixels thus becomes 200 by 100 user units of the same
    // size.
    const double w = ScaleWidth(), h = ScaleHeight();
    userWidth_ = w;
    userHeight_ = h;
  }
  scaleMode_ = mode;
  SurfaceChanged();
}

double Surface::ScaleWidth() {
  SurfaceTouch();
  return InnerWidthTwips() / UnitX();
}
double Surface::ScaleHeight() {
  SurfaceTouch();
  return InnerHeightTwips() / UnitY();
}

void Surface::SetScaleWidth(double units) {
  SurfaceTouch();
  // Zero units cannot be spread over the width. A negative count passes and gives a negative unit.
  if (units == 0) Raise(errInvalidPropertyValue, "Invalid property value");
  // Setting one extent switches to user scale. The height is first fixed at its value in the old
  // mode, so vertical units stay as they were: 3000 twips high becomes 3000 units while the width
  // takes the new count. The mode must change after that reading.
  if (scaleMode_ != kScaleUser) {
    userHeight_ = ScaleHeight();
    scaleMode_ = kScaleUser;
  }
  userWidth_ = units;
  SurfaceChanged();
}

void Surface::SetScaleHeight(double units) {
  SurfaceTouch();
  if (units == 0) Raise(errInvalidPropertyValue, "Invalid property value");
  // The mirror case: the width is read in the old mode before the switch, so horizontal units stay
  // as they were.
  if (scaleMode_ != kScaleUser) {
    userWidth_ = ScaleWidth();
    scaleMode_ = kScaleUser;
  }
  userHeight_ = units;
  SurfaceChanged();
}

// ---- Control ----

Control::Control(Container& container, Design design, ControlKind kind)
    : design_(WithKindDefaults(std::move(design), kind)),
      props_(design_),
      form_(container.OwnerForm()),
      container_(container),
      kind_(kind) {
  // The form hands out the order number, which doubles as the tab index when the design gives
  // none. Registration comes last, with the base part complete; the derived part is not
  // constructed yet, so the form cannot rely on its overrides at this point.
  order_ = form_.NextControlOrder();
  if (!props_.tabIndex) props_.tabIndex = order_;
  form_.RegisterControl(*this);
}

// The form is held by reference and called here, so it must still be alive when a control is
// destroyed.
Control::~Control() { form_.UnregisterControl(*this); }

// A negative index marks a control outside an array. Element 2 of an array called Box reads
// "Box(2)".
std::string Control::FullName() const {
  if (index_ < 0) return design_.name;
  return design_.name + "(" + std::to_string(index_) + ")";
}

void Control::Touch() const { form_.Touch(); }
void Control::Changed() const { form_.Changed(); }
Toolkit& Control::App() const { return form_.App(); }

// design_ was completed in the constructor, so colours and border style stay filled after the
// copy. A tab index taken from order_ was written to props_ only and has to be put back, since
// TabIndex dereferences it unchecked.
void Control::Reset() {
  props_ = design_;
  if (!props_.tabIndex) props_.tabIndex = order_;
}

// The container's unit is asked on each call: 1500 twips read 100 in pixels of 15 twips, and the
// number follows a change of the container's scale while the control stays where it is.
double Control::Left() {
  Touch();
  return props_.left / container_.UnitX();
}
double Control::Top() {
  Touch();
  return props_.top / container_.UnitY();
}
double Control::Width() {
  Touch();
  return props_.width / container_.UnitX();
}
double Control::Height() {
  Touch();
  return props_.height / container_.UnitY();
}
void Control::SetLeft(double v) {
  Touch();
  props_.left = v * container_.UnitX();
  Changed();
}
void Control::SetTop(double v) {
  Touch();
  props_.top = v * container_.UnitY();
  Changed();
}
void Control::SetWidth(double v) {
  Touch();
  props_.width = v * container_.UnitX();
  // Runs before the change is reported, so a control that derives its size can correct it first:
  // an auto-sized label without word wrap replaces the width just set with the measured one.
  SizeChanged();
  Changed();
}
void Control::SetHeight(double v) {
  Touch();
  props_.height = v * container_.UnitY();
  SizeChanged();
  Changed();
}

void Control::Move(double left, std::optional<double> top, std::optional<double> width, std::optional<double> height) {
  Touch();
  // Left is required; the other values stay as they are when absent. The size hook runs once,
  // after both extents are in place, and one change report covers the whole move.
  props_.left = left * container_.UnitX();
  if (top) props_.top = *top * container_.UnitY();
  if (width) props_.width = *width * container_.UnitX();
  if (height) props_.height = *height * container_.UnitY();
  if (width || height) SizeChanged();
  Changed();
}

bool Control::Visible() {
  Touch();
  return props_.visible;
}
bool Control::Enabled() {
  Touch();
  return props_.enabled;
}

void Control::SetVisible(bool v) {
  Touch();
  props_.visible = v;
  // The control is already marked hidden when it gives up the focus, so code reached from there
  // sees the new state.
  if (!v && form_.ActiveControl() == this) form_.FocusControl(nullptr);
  Changed();
}

void Control::SetEnabled(bool v) {
  Touch();
  props_.enabled = v;
  // Same order as in SetVisible: the flag first, then the focus, then the report.
  if (!v && form_.ActiveControl() == this) form_.FocusControl(nullptr);
  Changed();
}

const std::string& Control::Tag() {
  Touch();
  return props_.tag;
}
void Control::SetTag(std::string v) {
  Touch();
  props_.tag = std::move(v);
}
int Control::TabIndex() {
  Touch();
  return *props_.tabIndex;
}
bool Control::TabStop() {
  Touch();
  return props_.tabStop;
}
void Control::SetTabStop(bool v) {
  Touch();
  props_.tabStop = v;
}

const std::string& Control::FontName() {
  Touch();
  return props_.font.name;
}
double Control::FontSize() {
  Touch();
  return props_.font.size;
}
bool Control::FontBold() {
  Touch();
  return props_.font.bold;
}
void Control::SetFontName(std::string v) {
  Touch();
  props_.font.name = std::move(v);
  // A new font changes what text measures, so the font setters use the size hook too and an
  // auto-sized label is fitted again.
  SizeChanged();
  Changed();
}
void Control::SetFontSize(double v) {
  Touch();
  props_.font.size = v;
  SizeChanged();
  Changed();
}
void Control::SetFontBold(bool v) {
  Touch();
  props_.font.bold = v;
  SizeChanged();
  Changed();
}
Color Control::ForeColor() {
  Touch();
  return *props_.foreColor;
}
Color Control::BackColor() {
  Touch();
  return *props_.backColor;
}
void Control::SetForeColor(Color c) {
  Touch();
  props_.foreColor = c;
  Changed();
}
void Control::SetBackColor(Color c) {
  Touch();
  props_.backColor = c;
  // The hook runs with the new colour in place and before Changed, so one report covers both the
  // colour and whatever the hook alters.
  BackColorChanged();
  Changed();
}

// Climbs from container to container: a visible, enabled button in a disabled frame gives false. A
// container that is not a control ends the climb with true, so the form's own visibility is not
// considered here.
bool Control::ShownAndEnabled() const {
  if (!props_.visible || !props_.enabled) return false;
  if (Control* outer = container_.AsControl()) return outer->ShownAndEnabled();
  return true;
}

void Control::SetFocus() {
  Touch();
  // Kinds that cannot take the focus and controls hidden or disabled, by themselves or through a
  // container, raise the same error, and the form's focus is left as it was.
  if (!CanFocus() || !ShownAndEnabled()) Raise(errInvalidProcedureCall);
  form_.FocusControl(this);
}

void Control::Refresh() {
  Touch();
  // A picture box keeping no drawing of its own is asked to paint; what counts is its setting now, not as designed.
  if (kind_ == ControlKind::PictureBox && !static_cast<PictureBox*>(this)->AutoRedraw()) RaisePaint();
  // Comes after the Paint handler, so what the handler drew is recorded when the backend paints. A
  // hidden form is not painted, though Paint has still been raised.
  if (form_.Visible()) App().Platform().Refresh(form_);
}

// An element of a control array reports to the array's handler together with its index. Its own
// handler is not tried, even when the array has none. The other Raise methods choose in the same
// way.
void Control::RaiseClick() {
  if (array_) {
    if (array_->OnClick) array_->OnClick(index_);
  } else if (OnClick)
    OnClick();
}
void Control::RaiseChange() {
  if (array_) {
    if (array_->OnChange) array_->OnChange(index_);
  } else if (OnChange)
    OnChange();
}
void Control::RaiseGotFocus() {
  if (array_) {
    if (array_->OnGotFocus) array_->OnGotFocus(index_);
  } else if (OnGotFocus)
    OnGotFocus();
}
void Control::RaiseLostFocus() {
  if (array_) {
    if (array_->OnLostFocus) array_->OnLostFocus(index_);
  } else if (OnLostFocus)
    OnLostFocus();
}
void Control::RaisePaint() {
  if (array_) {
    if (array_->OnPaint) array_->OnPaint(index_);
  } else if (OnPaint)
    OnPaint();
}
// The key is passed on by reference, so a handler that takes it that way can replace it for the
// caller.
void Control::RaiseKeyDown(int& keyCode, int shift) {
  if (array_) {
    if (array_->OnKeyDown) array_->OnKeyDown(index_, keyCode, shift);
  } else if (OnKeyDown)
    OnKeyDown(keyCode, shift);
}
void Control::RaiseKeyUp(int& keyCode, int shift) {
  if (array_) {
    if (array_->OnKeyUp) array_->OnKeyUp(index_, keyCode, shift);
  } else if (OnKeyUp)
    OnKeyUp(keyCode, shift);
}
void Control::RaiseKeyPress(int& keyAscii) {
  if (array_) {
    if (array_->OnKeyPress) array_->OnKeyPress(index_, keyAscii);
  } else if (OnKeyPress)
    OnKeyPress(keyAscii);
}
// The position is handed over as received; no conversion to scale units happens here.
void Control::RaiseMouseDown(int button, int shift, double x, double y) {
  if (array_) {
    if (array_->OnMouseDown) array_->OnMouseDown(index_, button, shift, x, y);
  } else if (OnMouseDown)
    OnMouseDown(button, shift, x, y);
}
void Control::RaiseMouseMove(int button, int shift, double x, double y) {
  if (array_) {
    if (array_->OnMouseMove) array_->OnMouseMove(index_, button, shift, x, y);
  } else if (OnMouseMove)
    OnMouseMove(button, shift, x, y);
}
void Control::RaiseMouseUp(int button, int shift, double x, double y) {
  if (array_) {
    if (array_->OnMouseUp) array_->OnMouseUp(index_, button, shift, x, y);
  } else if (OnMouseUp)
    OnMouseUp(button, shift, x, y);
}

// ---- Label ----

Label::~Label() = default;

const std::string& Label::Caption() {
  Touch();
  return props_.caption;
}
void Label::SetCaption(std::string v) {
  Touch();
  props_.caption = std::move(v);
  // Fit measures the stored caption, so it has to follow the store, and it reports nothing itself,
  // so Changed follows it.
  Fit();
  Changed();
}
bool Label::AutoSize() {
  Touch();
  return props_.autoSize;
}
void Label::SetAutoSize(bool v) {
  Touch();
  props_.autoSize = v;
  Fit();
  Changed();
}
bool Label::WordWrap() {
  Touch();
  return props_.wordWrap;
}
void Label::SetWordWrap(bool v) {
  Touch();
  props_.wordWrap = v;
  Fit();
  Changed();
}
int Label::Alignment() {
  Touch();
  return props_.alignment;
}
void Label::SetAlignment(int v) {
  // Alignment plays no part in the fitted size, so Fit is not needed.
  Touch();
  props_.alignment = v;
  Changed();
}
int Label::BorderStyle() {
  Touch();
  return *props_.borderStyle;
}
void Label::SetBorderStyle(int v) {
  Touch();
  props_.borderStyle = v;
  Fit();
  Changed();
}

void Label::SizeChanged() { Fit(); }

std::vector<std::string> Label::DisplayLines() const {
  // The markers are removed before wrapping, because an ampersand that is not drawn must not take
  // up width.
  const std::vector<std::string> paragraphs = SplitParagraphs(StripMnemonics(props_.caption));
  // Such a label takes its width from its text, so it breaks only where the caption does. Wrapping
  // it to its present width would tie the result to the old text.
  if (props_.autoSize && !props_.wordWrap) return paragraphs;
  double width = props_.width;
  // The border costs two pixels of the width: 1500 twips at 15 per pixel leave 1470 for the text.
  if (*props_.borderStyle == kFixedSingle) width -= 2 * App().Platform().TwipsPerPixelX();
  std::vector<std::string> lines;
  for (const std::string& p : paragraphs) {
    for (std::string& l : Wrap(App(), props_.font, p, width)) lines.push_back(std::move(l));
  }
  return lines;
}

void Label::Fit() {
  if (!props_.autoSize) return;
  const std::vector<std::string> lines = DisplayLines();
  const double border = *props_.borderStyle == kFixedSingle ? 2 * App().Platform().TwipsPerPixelX() : 0.0;
  // Measuring empty text gives the height of one line. Three lines of 195 twips make 585, plus the
  // border if there is one.
  const double lineHeight = App().Measure(props_.font, "").height;
  props_.height = lineHeight * static_cast<double>(lines.size()) + border;
  // With word wrap the lines were broken to fit the present width, so only the height follows the
  // text. Without it the widest line sets the width.
  if (!props_.wordWrap) {
    double width = 0;
    for (const std::string& l : lines) width = std::max(width, App().Measure(props_.font, l).width);
    props_.width = width + border;
  }
}

std::string Label::VisibleText() const { return StripMnemonics(props_.caption); }

// The link fields lie outside props_ and are set back by hand. Fit is last because it needs the
// restored caption, font and autoSize.
void Label::Reset() {
  Control::Reset();
  conversation_.reset();
  linkTopic_.clear();
  linkMode_ = 0;
  linkTimeout_ = 50;
  Fit();
}

// Ends the conversation but keeps the topic and timeout, which only Reset clears.
void Label::Unloaded() {
  conversation_.reset();
  linkMode_ = 0;
}

const std::string& Label::LinkTopic() {
  Touch();
  return linkTopic_;
}
void Label::SetLinkTopic(std::string v) {
  Touch();
  linkTopic_ = std::move(v);
}
int Label::LinkMode() {
  Touch();
  return linkMode_;
}
int Label::LinkTimeout() {
  Touch();
  return linkTimeout_;
}
void Label::SetLinkTimeout(int tenths) {
  Touch();
  linkTimeout_ = tenths;
}

void Label::SetLinkMode(int mode) {
  Touch();
  if (mode < 0 || mode > 3) Raise(errInvalidPropertyValue, "Invalid property value");
  // Closing works whether or not a conversation is open.
  if (mode == 0) {
    conversation_.reset();
    linkMode_ = 0;
    return;
  }
  // An open conversation is kept when only the mode changes, so a new topic takes effect only
  // after the link has been closed with mode 0.
  if (!conversation_) {
    // The topic is split at the first bar: "App|Data" passes "App" and "Data". A topic without a
    // bar, a toolkit without a client and a partner that does not answer all end in the same
    // error.
    const std::size_t bar = linkTopic_.find('|');
    DdeClient* client = App().Dde();
    if (bar == std::string::npos || !client) {
      Raise(errDdeNoResponse, "No foreign application responded to a DDE initiate");
    }
    conversation_ =
        client->Initiate(std::string_view(linkTopic_).substr(0, bar), std::string_view(linkTopic_).substr(bar + 1));
    if (!conversation_) Raise(errDdeNoResponse, "No foreign application responded to a DDE initiate");
  }
  // Reached only with a conversation in hand, so a failed attempt leaves the old mode and a
  // nonzero mode set here has a conversation behind it.
  linkMode_ = mode;
}

void Label::LinkExecute(std::string_view command) {
  Touch();
  if (!conversation_) Raise(errDdeNoChannel, "DDE Method invoked with no channel open");
  // The timeout is held in tenths and passed on times 100, so the starting value of 50 becomes
  // 5000.
  switch (conversation_->Execute(command, linkTimeout_ * 100)) {
    case DdeResult::Done:
      return;
    case DdeResult::Refused:
      // Raise does not return, so this case cannot run into the next.
      Raise(errDdeRefused, "Foreign application won't perform DDE method or operation");
    case DdeResult::TimedOut:
      Raise(errDdeTimeout, "Timeout while waiting for DDE response");
  }
}

// ---- CommandButton, Frame ----

const std::string& CommandButton::Caption() {
  Touch();
  return props_.caption;
}
void CommandButton::SetCaption(std::string v) {
  Touch();
  props_.caption = std::move(v);
  Changed();
}
bool CommandButton::Default() {
  Touch();
  return props_.isDefault;
}
bool CommandButton::Cancel() {
  Touch();
  return props_.isCancel;
}
void CommandButton::SetCancel(bool v) {
  Touch();
  props_.isCancel = v;
}

void CommandButton::SetDefault(bool v) {
  Touch();
  if (v) {
    // Switching one button on switches the others in the list off, so two of them do not both act
    // as default. They are written directly, without a report each, as the Changed at the end goes
    // to the form they share.
    for (Control* c : Parent().Controls()) {
      if (auto* b = dynamic_cast<CommandButton*>(c); b && b != this) b->props_.isDefault = false;
    }
  }
  props_.isDefault = v;
  Changed();
}

std::string CommandButton::VisibleText() const { return StripMnemonics(props_.caption); }

const std::string& Frame::Caption() {
  Touch();
  return props_.caption;
}
void Frame::SetCaption(std::string v) {
  Touch();
  props_.caption = std::move(v);
  Changed();
}
std::string Frame::VisibleText() const { return StripMnemonics(props_.caption); }

// ---- TextBox ----

const std::string& TextBox::Text() {
  Touch();
  return props_.caption;
}

void TextBox::SetText(std::string v) {
  Touch();
  // Setting the same text raises no Change, which also stops a Change handler that writes the same
  // text back from calling itself forever.
  if (v == props_.caption) return;
  props_.caption = std::move(v);
  // The old selection counted positions in the old text. It is cleared before RaiseChange, so the
  // handler finds text and selection in agreement.
  selStart_ = selLength_ = 0;
  Changed();
  RaiseChange();
}

int TextBox::MaxLength() {
  Touch();
  return props_.maxLength;
}
void TextBox::SetMaxLength(int v) {
  Touch();
  // A negative limit is stored as 0.
  props_.maxLength = std::max(0, v);
}
int TextBox::SelStart() {
  Touch();
  return selStart_;
}
int TextBox::SelLength() {
  Touch();
  return selLength_;
}

void TextBox::SetSelStart(int v) {
  Touch();
  // The bound comes from text::AnsiLength and not from the string's size, so callers must count in
  // that unit. Moving the start also drops the selection, so set the start first and the length
  // second.
  const int length = static_cast<int>(text::AnsiLength(props_.caption));
  selStart_ = std::clamp(v, 0, length);
  selLength_ = 0;
}

void TextBox::SetSelLength(int v) {
  Touch();
  const int length = static_cast<int>(text::AnsiLength(props_.caption));
  // The selection may reach the end of the text but not pass it: with length 10 and start 7, at
  // most 3 remain. The bound is not negative because SetSelStart keeps the start within the text.
  selLength_ = std::clamp(v, 0, length - selStart_);
}

void TextBox::Reset() {
  Control::Reset();
  selStart_ = selLength_ = 0;
}

// ---- PictureBox, Image ----

PictureBox::PictureBox(Container& container, Design design)
    : Control(container, std::move(design), ControlKind::PictureBox) {
  // props_ is complete once the base constructor is done, so the surface can take its settings
  // from it. Reset repeats these two steps in the same order after restoring the design.
  ResetSurface(props_.scaleMode, props_.autoRedraw, props_.fillColor, props_.fillStyle);
  Fit();
}

// The thickness of one side, two pixels. Callers count it twice, once for each side.
double PictureBox::BorderTwips() const {
  return *props_.borderStyle == kFixedSingle ? 2 * App().Platform().TwipsPerPixelX() : 0.0;
}

// A box narrower than its two borders has an inner width of 0, not a negative one.
double PictureBox::InnerWidthTwips() const { return std::max(0.0, props_.width - 2 * BorderTwips()); }
double PictureBox::InnerHeightTwips() const { return std::max(0.0, props_.height - 2 * BorderTwips()); }

int PictureBox::BorderStyle() {
  Touch();
  return *props_.borderStyle;
}
void PictureBox::SetBorderStyle(int v) {
  Touch();
  props_.borderStyle = v;
  Fit();
  Changed();
}
const Picture& PictureBox::CurrentPicture() {
  Touch();
  return props_.picture;
}
void PictureBox::SetPicture(Picture p) {
  Touch();
  props_.picture = std::move(p);
  Fit();
  Changed();
}

void PictureBox::Fit() {
  // Without a picture there is nothing to fit, so the size stays as it is.
  if (!props_.autoSize || props_.picture.Empty()) return;
  // The reverse of InnerWidthTwips: a picture of 100 pixels at 15 twips needs 1500 inside, and a
  // border of 30 on each side makes the box 1560 wide.
  props_.width = props_.picture.widthPixels * App().Platform().TwipsPerPixelX() + 2 * BorderTwips();
  props_.height = props_.picture.heightPixels * App().Platform().TwipsPerPixelY() + 2 * BorderTwips();
}

// A picture box has no caption, so its newest printed text stands for what it shows.
std::string PictureBox::VisibleText() const { return LastText(); }

void PictureBox::Reset() {
  Control::Reset();
  ResetSurface(props_.scaleMode, props_.autoRedraw, props_.fillColor, props_.fillStyle);
  Fit();
}

Image::Image(Container& container, Design design) : Control(container, std::move(design), ControlKind::Image) { Fit(); }

const Picture& Image::CurrentPicture() {
  Touch();
  return props_.picture;
}
void Image::SetPicture(Picture p) {
  Touch();
  props_.picture = std::move(p);
  Fit();
  Changed();
}

void Image::Fit() {
  // An image takes the size of its picture without asking autoSize and adds no border. Removing
  // the picture keeps the last size.
  if (props_.picture.Empty()) return;
  props_.width = props_.picture.widthPixels * App().Platform().TwipsPerPixelX();
  props_.height = props_.picture.heightPixels * App().Platform().TwipsPerPixelY();
}

void Image::Reset() {
  Control::Reset();
  Fit();
}

// ---- Shape, LineControl ----

Color Shape::BorderColor() {
  Touch();
  return props_.borderColor;
}
void Shape::SetBorderColor(Color c) {
  Touch();
  props_.borderColor = c;
  Changed();
}
int Shape::BorderWidth() {
  Touch();
  return props_.borderWidth;
}
// Given in pixels, so it is stored without conversion to or from the container's scale.
void Shape::SetBorderWidth(int pixels) {
  Touch();
  props_.borderWidth = pixels;
  Changed();
}
Color Shape::FillColor() {
  Touch();
  return props_.fillColor;
}
void Shape::SetFillColor(Color c) {
  Touch();
  props_.fillColor = c;
  Changed();
}
int Shape::FillStyle() {
  Touch();
  return props_.fillStyle;
}
void Shape::SetFillStyle(int style) {
  Touch();
  props_.fillStyle = style;
  Changed();
}

// The end points have their own twip fields, separate from left, top, width and height, and are
// converted with the container's unit in the same way.
double LineControl::X1() {
  Touch();
  return props_.x1 / ContainerOf().UnitX();
}
double LineControl::Y1() {
  Touch();
  return props_.y1 / ContainerOf().UnitY();
}
double LineControl::X2() {
  Touch();
  return props_.x2 / ContainerOf().UnitX();
}
double LineControl::Y2() {
  Touch();
  return props_.y2 / ContainerOf().UnitY();
}
void LineControl::SetX1(double v) {
  Touch();
  props_.x1 = v * ContainerOf().UnitX();
  Changed();
}
void LineControl::SetY1(double v) {
  Touch();
  props_.y1 = v * ContainerOf().UnitY();
  Changed();
}
void LineControl::SetX2(double v) {
  Touch();
  props_.x2 = v * ContainerOf().UnitX();
  Changed();
}
void LineControl::SetY2(double v) {
  Touch();
  props_.y2 = v * ContainerOf().UnitY();
  Changed();
}
Color LineControl::BorderColor() {
  Touch();
  return props_.borderColor;
}
void LineControl::SetBorderColor(Color c) {
  Touch();
  props_.borderColor = c;
  Changed();
}

// ---- ComboBox ----

void ComboBox::AddItem(std::string item, std::optional<int> index) {
  Touch();
  // Without an index the item goes to the end. An index equal to the count is accepted and means
  // the same.
  const int at = index.value_or(static_cast<int>(items_.size()));
  if (at < 0 || at > static_cast<int>(items_.size())) Raise(errInvalidProcedureCall);
  items_.insert(items_.begin() + at, Item{std::move(item), 0});
  // Keeps the selection on the same item: with item 2 selected, inserting at 1 or 2 makes it 3,
  // while inserting at 3 changes nothing. A selection of -1 is below each valid position and
  // stays. No Click is raised, as the chosen item is the same.
  if (listIndex_ >= at) ++listIndex_;
  Changed();
}

void ComboBox::Clear() {
  Touch();
  items_.clear();
  // Has to go together with the items, because Text and VisibleText use listIndex_ without
  // checking it against the count.
  listIndex_ = -1;
  Changed();
}

int ComboBox::ListCount() {
  Touch();
  return static_cast<int>(items_.size());
}

std::string ComboBox::List(int index) {
  Touch();
  if (index < 0 || index >= static_cast<int>(items_.size())) {
    Raise(errInvalidPropertyArrayIndex, "Invalid property array index");
  }
  return items_[static_cast<std::size_t>(index)].text;
}

int ComboBox::ListIndex() {
  Touch();
  return listIndex_;
}

void ComboBox::SetListIndex(int index) {
  Touch();
  // -1 is valid and means that nothing is selected.
  if (index < -1 || index >= static_cast<int>(items_.size())) Raise(errInvalidPropertyValue, "Invalid property value");
  // Click is raised only for a real change of selection. It comes after the index is stored, so a
  // handler that sets the same index again ends here.
  if (index == listIndex_) return;
  listIndex_ = index;
  Changed();
  RaiseClick();
}

long ComboBox::ItemData(int index) {
  Touch();
  if (index < 0 || index >= static_cast<int>(items_.size())) {
    Raise(errInvalidPropertyArrayIndex, "Invalid property array index");
  }
  return items_[static_cast<std::size_t>(index)].data;
}

void ComboBox::SetItemData(int index, long value) {
  Touch();
  if (index < 0 || index >= static_cast<int>(items_.size())) {
    Raise(errInvalidPropertyArrayIndex, "Invalid property array index");
  }
  items_[static_cast<std::size_t>(index)].data = value;
}

std::string ComboBox::Text() {
  Touch();
  return listIndex_ < 0 ? std::string() : items_[static_cast<std::size_t>(listIndex_)].text;
}

std::string ComboBox::VisibleText() const {
  return listIndex_ < 0 ? std::string() : items_[static_cast<std::size_t>(listIndex_)].text;
}

// The items are not part of props_, so the base Reset does not reach them.
void ComboBox::Reset() {
  Control::Reset();
  items_.clear();
  listIndex_ = -1;
}

// ---- DriveListBox ----

std::vector<std::string> DriveListBox::Entries() const {
  std::vector<std::string> out;
  // The list is built anew on each call and is empty without a file system. A drive c labelled
  // "DATA" reads "c: [DATA]", without a label "c:". The letter is always the first character, on
  // which the other methods of this class rely.
  if (const FileSystemView* fs = App().FileSystem()) {
    for (const DriveEntry& d : fs->Drives()) {
      std::string entry(1, d.letter);
      entry += ":";
      if (!d.label.empty()) entry += " [" + d.label + "]";
      out.push_back(entry);
    }
  }
  return out;
}

std::string DriveListBox::Drive() {
  Touch();
  return VisibleText();
}

std::string DriveListBox::VisibleText() const {
  for (const std::string& e : Entries()) {
    // A current drive that is no longer listed gives an empty text.
    if (e[0] == drive_) return e;
  }
  return {};
}

void DriveListBox::SetDrive(std::string_view drive) {
  Touch();
  drive = text::TrimBlanks(drive);
  // Only the first letter counts, in lower case, so "C:\DATA" and "c:" choose the same drive. The
  // file system must therefore give its letters in lower case to be matched.
  const char letter = drive.empty() ? '\0' : text::ToLower(drive.substr(0, 1))[0];
  bool known = false;
  for (const std::string& e : Entries()) known = known || e[0] == letter;
  // Raised before drive_ is written, so the previous drive stays chosen.
  if (!known) Raise(errDeviceUnavailable);
  if (letter == drive_) return;
  drive_ = letter;
  Changed();
  RaiseChange();
}

int DriveListBox::ListCount() {
  Touch();
  return static_cast<int>(Entries().size());
}

std::string DriveListBox::List(int index) {
  Touch();
  const std::vector<std::string> entries = Entries();
  if (index < 0 || index >= static_cast<int>(entries.size())) {
    Raise(errInvalidPropertyArrayIndex, "Invalid property array index");
  }
  return entries[static_cast<std::size_t>(index)];
}

int DriveListBox::ListIndex() {
  Touch();
  const std::vector<std::string> entries = Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i][0] == drive_) return static_cast<int>(i);
  }
  return -1;
}

void DriveListBox::Reset() {
  Control::Reset();
  const std::vector<std::string> entries = Entries();
  // Drive c is preferred, then the first one listed. With no drives the value stays 0 and
  // ListIndex answers -1. No Change is raised on this path.
  drive_ = 0;
  for (const std::string& e : entries) {
    if (e[0] == 'c') drive_ = 'c';
  }
  if (drive_ == 0 && !entries.empty()) drive_ = entries.front()[0];
}

// ---- DirListBox ----

std::string DirListBox::Path() {
  Touch();
  return path_;
}

void DirListBox::SetPath(std::string_view path) {
  Touch();
  const FileSystemView* fs = App().FileSystem();
  if (!fs) Raise(errPathNotFound);
  // The path must name its drive: "c:\a" goes on, while "\a" and "c" stop here.
  if (path.size() < 2 || path[1] != ':') Raise(errPathNotFound);
  const char letter = text::ToLower(path.substr(0, 1))[0];
  bool known = false;
  for (const DriveEntry& d : fs->Drives()) known = known || d.letter == letter;
  // The drive is checked before the directory, so a missing drive is reported as unavailable and
  // not as a path that was not found.
  if (!known) Raise(errDeviceUnavailable);
  const std::optional<std::string> found = fs->FindDirectory(path);
  if (!found) Raise(errPathNotFound);
  // The file system's spelling is compared and kept, not the caller's. A path that differs from
  // the current one only in case counts as the same and raises no Change.
  if (text::EqualsNoCase(*found, path_)) return;
  path_ = *found;
  // The index pointed into the subdirectories of the old path.
  listIndex_ = -1;
  Changed();
  RaiseChange();
}

int DirListBox::ListCount() {
  Touch();
  const FileSystemView* fs = App().FileSystem();
  return (fs && !path_.empty()) ? static_cast<int>(fs->SubDirectories(path_).size()) : 0;
}

std::string DirListBox::List(int index) {
  Touch();
  const FileSystemView* fs = App().FileSystem();
  if (fs && !path_.empty()) {
    // Indexes from 0 up name subdirectories, -1 is the current directory, -2 its parent, and so on
    // upwards.
    if (index >= 0) {
      const std::vector<std::string> subs = fs->SubDirectories(path_);
      if (index < static_cast<int>(subs.size())) {
        // Only a root ends in a backslash already: "c:\" and "a" give "c:\a", "c:\a" and "b" give
        // "c:\a\b".
        return path_ + (path_.back() == '\\' ? "" : "\\") + subs[static_cast<std::size_t>(index)];
      }
    } else {
      std::string p = path_;
      // One step up for each number below -1. From "c:\a\b", -2 gives "c:\a" and -3 gives "c:\";
      // at -4 the root has only three characters, so p is emptied and the error below follows.
      for (int up = -1; up > index; --up) {
        const std::size_t cut = p.find_last_of('\\');
        if (p.size() <= 3 || cut == std::string::npos) {
          p.clear();
          break;
        }
        // A cut at position 2 is the root's own backslash and has to stay, or "c:\a" would shrink
        // to "c:" instead of "c:\".
        p = cut <= 2 ? p.substr(0, 3) : p.substr(0, cut);
      }
      if (!p.empty()) return p;
    }
  }
  Raise(errInvalidPropertyArrayIndex, "Invalid property array index");
}

int DirListBox::ListIndex() {
  Touch();
  return listIndex_;
}

void DirListBox::SetListIndex(int index) {
  Touch();
  // -1 is the lowest index that can be selected, though List also answers for the parents below
  // it. Selecting does not change the path and raises no event.
  if (index < -1 || index >= ListCount()) Raise(errInvalidPropertyValue, "Invalid property value");
  listIndex_ = index;
  Changed();
}

void DirListBox::Reset() {
  Control::Reset();
  // Until SetPath succeeds, ListCount is 0 and List raises an error for each index.
  path_.clear();
  listIndex_ = -1;
}

// ---- control arrays ----

void RegisterControlArray(Form& form, ControlArrayBase* array) { form.RegisterArray(array); }
// Like its neighbours, this only forwards to the form, so callers can manage with a declaration of
// Form and need not include its definition.
void DetachControl(Form& form, Control& control) { form.UnregisterControl(control); }
void TouchForm(Form& form) { form.Touch(); }

// Each case ends in Raise, so none runs into the next. For 360 with name Box and index 3 the text
// is "Object already loaded (Box(3))". Other numbers keep their own value but share the
// design-time text, which leaves out the index.
void RaiseControlArrayError(int number, const std::string& name, int index) {
  switch (number) {
    case 340:
      Raise(number, "Control array element '" + std::to_string(index) + "' doesn't exist (" + name + ")");
    case 360:
      Raise(number, "Object already loaded (" + name + "(" + std::to_string(index) + "))");
    default:
      Raise(number, "Can't unload controls created at design time (" + name + ")");
  }
}

}  // namespace platform::toolkit
