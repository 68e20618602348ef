/*
 * Turns toolkit controls into Qt widgets and keeps the two in step. Each row of a constexpr table
 * pairs a make function, which creates the widget under its parent and connects the signals it
 * needs, with an apply function, which copies the control's state into the widget. User input goes
 * from the widget's signal into the toolkit or the control; typing, picking and activating also
 * schedule a sync of the window, which calls apply again. Because apply runs repeatedly, text,
 * rows and selection are replaced only when they differ from the widget or from what the View
 * remembers.
 */
#include "platform/toolkit/qt/QtControlKinds.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <array>

#include "platform/base/Text.h"
#include "platform/toolkit/qt/QtViews.h"

namespace platform::toolkit::qt {

namespace {

// The palette is compared before it is set, since setting one sends a change event and repaints,
// and this runs for every sync.
void SetColors(QWidget& w, QPalette::ColorRole backRole, QColor back, QPalette::ColorRole foreRole, QColor fore) {
  QPalette pal = w.palette();
  // Without a group argument the background goes into all colour groups, so a disabled widget
  // keeps its own background.
  pal.setColor(backRole, back);
  // The disabled group keeps the style's greyed text, so a disabled control looks disabled.
  pal.setColor(QPalette::Active, foreRole, fore);
  pal.setColor(QPalette::Inactive, foreRole, fore);
  if (pal != w.palette()) w.setPalette(pal);
}

// The rows of a directory list: the directories above the path and the path (open), then its sub directories.
std::vector<std::pair<std::string, int>> DirectoryRows(DirListBox& box) {
  std::vector<std::pair<std::string, int>> rows;
  const std::string path = box.Path();
  // The first three characters are taken as the root, so a shorter path gives no rows.
  if (path.size() < 3) return rows;
  rows.emplace_back(path.substr(0, 3), 0);
  std::size_t at = 3;
  while (at < path.size()) {
    std::size_t next = path.find('\\', at);
    if (next == std::string::npos) next = path.size();
    // An empty piece between doubled backslashes adds no row. The level is the number of rows so
    // far, read before the new one is added.
    if (next > at) rows.emplace_back(path.substr(0, next), static_cast<int>(rows.size()));
    at = next + 1;
  }
  const int level = static_cast<int>(rows.size());
  for (int i = 0; i < box.ListCount(); ++i) rows.emplace_back(box.List(i), level);
  return rows;
}

std::string RowName(const std::string& full) {
  if (full.size() <= 3) return text::ToLower(full);
  return full.substr(full.find_last_of('\\') + 1);
}

// ---- labels ----

QWidget* MakeLabel(QtBackend::Impl&, FormWindow&, Control&, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Plain text keeps a caption that looks like markup from being read as rich text.
  l->setTextFormat(Qt::PlainText);
  // A label paints no background by default; filling it makes the Window colour set in ApplyLabel
  // show.
  l->setAutoFillBackground(true);
  l->setMargin(0);
  l->setIndent(0);
  return l;
}

void ApplyLabel(const ControlUpdate& u) {
  const Design& d = u.control.Properties();
  auto& l = static_cast<QLabel&>(u.widget);
  // The control decides where its lines break; they are joined with newlines and the QLabel, whose
  // word wrap stays off, draws them as given.
  const std::vector<std::string> lines = static_cast<Label&>(u.control).DisplayLines();
  QStringList qlines;
  for (const std::string& line : lines) qlines << QString::fromStdString(line);
  l.setText(qlines.join(QLatin1Char('\n')));
  Qt::Alignment align = Qt::AlignTop;
  align |= d.alignment == kRightJustify ? Qt::AlignRight : d.alignment == kCenter ? Qt::AlignHCenter : Qt::AlignLeft;
  l.setAlignment(align);
  l.setFrameStyle(*d.borderStyle == kFixedSingle ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
  SetColors(l, QPalette::Window, u.back, QPalette::WindowText, u.fore);
}

// ---- command buttons ----

QWidget* MakeCommandButton(QtBackend::Impl&, FormWindow&, Control&, QWidget* parent) {
  auto* b = new QPushButton(parent);
  // Only the control's isDefault, applied in ApplyCommandButton, may make a button the default; Qt
  // would otherwise promote the focused button in a dialog.
  b->setAutoDefault(false);
  return b;
}

void ApplyCommandButton(const ControlUpdate& u) {
  const Design& d = u.control.Properties();
  auto& b = static_cast<QPushButton&>(u.widget);
  b.setText(QString::fromStdString(d.caption));
  b.setDefault(d.isDefault);
  SetColors(b, QPalette::Button, u.back, QPalette::ButtonText, u.fore);
}

// ---- text boxes ----

QWidget* MakeTextBox(QtBackend::Impl& impl, FormWindow& w, Control& control, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  Control* c = &control;
  // textEdited comes from the user's edits and not from setText, so text put in by ApplyTextBox is
  // not reported as typing.
  QObject::connect(e, &QLineEdit::textEdited, e, [impl = &impl, win = &w, c, e](const QString& typed) {
    impl->Guard([&] {
      auto* box = dynamic_cast<TextBox*>(c);
      if (!box || !win->Live(c)) return;
      // The cursor is read before Type, which may run form code that changes the box.
      const int cursor = e->cursorPosition();
      // The form may have dropped the control while it handled the typing, so Live is asked again
      // before the box is touched.
      if (impl->toolkit->User().Type(*box, typed.toStdString()) && win->Live(c)) {
        box->SetSelStart(cursor);
        if (auto v2 = win->views.find(c); v2 != win->views.end()) {
          v2->second.selStart = box->SelStart();
          v2->second.selLength = 0;
        }
      }
    });
    // The later sync puts the control's text back into the widget if it differs from what was
    // typed.
    impl->Schedule(*win);
  });
  QObject::connect(e, &QLineEdit::selectionChanged, e, [win = &w, c, e] {
    auto* box = dynamic_cast<TextBox*>(c);
    if (!box || !win->Live(c) || e->signalsBlocked()) return;
    // selectionStart is -1 when nothing is selected, so the cursor position stands in for it.
    const int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    box->SetSelStart(start);
    box->SetSelLength(static_cast<int>(e->selectedText().size()));
    // Recording the user's selection in the View makes the next ApplyTextBox see no change, so it
    // does not set the selection again while the user is still extending it.
    if (auto v2 = win->views.find(c); v2 != win->views.end()) {
      v2->second.selStart = box->SelStart();
      v2->second.selLength = box->SelLength();
    }
  });
  return e;
}

void ApplyTextBox(const ControlUpdate& u) {
  const Design& d = u.control.Properties();
  View& v = u.view;
  auto& e = static_cast<QLineEdit&>(u.widget);
  auto& box = static_cast<TextBox&>(u.control);
  // Without the block, setText and setSelection would raise selectionChanged, and its slot would
  // write the passing state back into the control.
  const QSignalBlocker block(e);
  const QString t = QString::fromStdString(d.caption);
  if (e.text() != t) {
    e.setText(t);
    // setText moves the cursor, so the remembered selection is spoiled with -1 to make the code
    // below set it again.
    v.selStart = v.selLength = -1;
  }
  // Zero or less means the control sets no limit; 32767 is QLineEdit's own default.
  e.setMaxLength(d.maxLength > 0 ? d.maxLength : 32767);
  e.setFrame(*d.borderStyle != kBSNone);
  const int s = box.SelStart(), n = box.SelLength();
  // The comparison is with the last selection recorded, not with the widget, so only a change made
  // through the control moves the cursor.
  if (s != v.selStart || n != v.selLength) {
    if (n > 0)
      e.setSelection(s, n);
    else
      e.setCursorPosition(s);
    v.selStart = s;
    v.selLength = n;
  }
  SetColors(e, QPalette::Base, u.back, QPalette::Text, u.fore);
}

// ---- picture boxes and images ----

QWidget* MakePictureBox(QtBackend::Impl& impl, FormWindow& w, Control& control, QWidget* parent) {
  return new PictureView(impl, w, static_cast<PictureBox&>(control), parent);
}

void ApplyPictureBox(const ControlUpdate& u) {
  const Design& d = u.control.Properties();
  auto& pic = static_cast<PictureView&>(u.widget);
  pic.back = u.back;
  // Sync moves the children of such a bordered picture box in by two pixels, so the two tests must
  // agree.
  pic.border = *d.borderStyle == kFixedSingle;
  // PictureImage answers null when there is no usable picture; otherwise the image stays the
  // backend's and the view only points to it.
  pic.picture = u.impl.PictureImage(d.picture);
  u.widget.update();
}

QWidget* MakeImage(QtBackend::Impl&, FormWindow&, Control&, QWidget* parent) { return new ImageView(parent); }

void ApplyImage(const ControlUpdate& u) {
  static_cast<ImageView&>(u.widget).picture = u.impl.PictureImage(u.control.Properties().picture);
  u.widget.update();
}

// ---- shapes and lines ----

QWidget* MakeShape(QtBackend::Impl&, FormWindow&, Control&, QWidget* parent) { return new ShapeView(parent); }

void ApplyShape(const ControlUpdate& u) {
  const Design& d = u.control.Properties();
  auto& s = static_cast<ShapeView&>(u.widget);
  s.border = ToQColor(d.borderColor, u.system);
  s.fill = ToQColor(d.fillColor, u.system);
  // Every fill style other than solid leaves the shape unfilled.
  s.filled = d.fillStyle == kFSSolid;
  s.borderWidth = d.borderWidth;
  u.widget.update();
}

QWidget* MakeLine(QtBackend::Impl&, FormWindow&, Control&, QWidget* parent) { return new LineView(parent); }

// A line has end points instead of a box, so its geometry is set here and Sync leaves it alone. At
// 15 twips a pixel, (300,300) to (1500,900) runs from pixel (20,20) to (100,60); the widget sits
// at (20,20) and draws from (0,0) to (80,40).
void ApplyLine(const ControlUpdate& u) {
  const Design& d = u.control.Properties();
  const double tx = u.twipsPerPixelX, ty = u.twipsPerPixelY;
  const int offset = u.offset;
  const QPoint a(Px(d.x1, tx) + offset, Px(d.y1, ty) + offset), b(Px(d.x2, tx) + offset, Px(d.y2, ty) + offset);
  // QRect includes both corners, so a level or upright line still has a widget one pixel thick.
  const QRect bounds = QRect(a, b).normalized();
  u.widget.setGeometry(bounds);
  auto& line = static_cast<LineView&>(u.widget);
  line.from = a - bounds.topLeft();
  line.to = b - bounds.topLeft();
  line.color = ToQColor(d.borderColor, u.system);
  u.widget.update();
}

// ---- frames ----

QWidget* MakeFrame(QtBackend::Impl&, FormWindow&, Control&, QWidget* parent) { return new FrameView(parent); }

void ApplyFrame(const ControlUpdate& u) {
  auto& g = static_cast<FrameView&>(u.widget);
  g.setTitle(QString::fromStdString(u.control.Properties().caption));
  g.back = u.back;
  g.fore = u.fore;
  SetColors(g, QPalette::Window, u.back, QPalette::WindowText, u.fore);
  g.update();
}

// ---- drop-down lists: combo boxes and drive lists ----

QWidget* MakeDropDown(QtBackend::Impl& impl, FormWindow& w, Control& control, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setEditable(false);
  Control* c = &control;
  // activated is raised by the user's choice, not by setCurrentIndex, so ApplyDropDown cannot set
  // off a pick.
  QObject::connect(combo, &QComboBox::activated, combo, [impl = &impl, win = &w, c](int index) {
    impl->Guard([&] {
      // The captured pointer may outlive its control, so Live is asked before the cast looks at
      // the object.
      if (!win->Live(c)) return;
      if (auto* box = dynamic_cast<ComboBox*>(c)) {
        impl->toolkit->User().Pick(*box, index);
      } else if (auto* drives = dynamic_cast<DriveListBox*>(c); drives && index >= 0 && index < drives->ListCount()) {
        // A drive is picked by its text, so the index is first checked against the list as it
        // stands now.
        impl->toolkit->User().PickDrive(*drives, drives->List(index));
      }
    });
    impl->Schedule(*win);
  });
  return combo;
}

void ApplyDropDown(const ControlUpdate& u) {
  auto& combo = static_cast<QComboBox&>(u.widget);
  std::vector<std::string> rows;
  int index = -1;
  if (auto* box = dynamic_cast<ComboBox*>(&u.control)) {
    for (int i = 0; i < box->ListCount(); ++i) rows.push_back(box->List(i));
    index = box->ListIndex();
  } else if (auto* drives = dynamic_cast<DriveListBox*>(&u.control)) {
    for (int i = 0; i < drives->ListCount(); ++i) rows.push_back(drives->List(i));
    index = drives->ListIndex();
  }
  const QSignalBlocker block(combo);
  // Refilling only on a change keeps an unrelated sync from emptying the list under the user.
  if (rows != u.view.rows) {
    combo.clear();
    for (const std::string& r : rows) combo.addItem(QString::fromStdString(r));
    u.view.rows = rows;
  }
  // Adding the first row to an empty combo makes it current, so a ListIndex of -1 has to be put
  // back after a refill.
  if (combo.currentIndex() != index) combo.setCurrentIndex(index);
  SetColors(combo, QPalette::Base, u.back, QPalette::Text, u.fore);
}

// ---- directory lists ----

QWidget* MakeDirListBox(QtBackend::Impl& impl, FormWindow& w, Control& control, QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  Control* c = &control;
  QObject::connect(list, &QListWidget::itemActivated, list, [impl = &impl, win = &w, c](QListWidgetItem* item) {
    // The path is copied out first, because picking a directory can lead to the list being
    // refilled and the item deleted.
    const std::string path = item->data(Qt::UserRole).toString().toStdString();
    impl->Guard([&] {
      if (auto* dirs = dynamic_cast<DirListBox*>(c); dirs && win->Live(c)) {
        impl->toolkit->User().PickDirectory(*dirs, path);
      }
    });
    impl->Schedule(*win);
  });
  // A click only selects a sub directory; opening one takes activation. The rows of the path
  // itself carry -1 and are passed over.
  QObject::connect(list, &QListWidget::itemClicked, list, [impl = &impl, win = &w, c](QListWidgetItem* item) {
    const int sub = item->data(Qt::UserRole + 1).toInt();
    impl->Guard([&] {
      if (auto* dirs = dynamic_cast<DirListBox*>(c); dirs && win->Live(c) && sub >= 0) {
        dirs->SetListIndex(sub);
      }
    });
  });
  return list;
}

void ApplyDirListBox(const ControlUpdate& u) {
  auto& list = static_cast<QListWidget&>(u.widget);
  auto& dirs = static_cast<DirListBox&>(u.control);
  const std::vector<std::pair<std::string, int>> rows = DirectoryRows(dirs);
  std::vector<std::string> keys;
  for (const auto& r : rows) keys.push_back(r.first);
  const QSignalBlocker block(list);
  // Rows before this index are the path, the rest its sub directories. With three path rows and
  // two sub directories it is 3, so rows 3 and 4 carry sub indexes 0 and 1.
  const std::size_t open = rows.size() - static_cast<std::size_t>(std::max(0, dirs.ListCount()));
  // Full paths are compared, since different directories can share the short name that is shown.
  if (keys != u.view.rows) {
    list.clear();
    const QIcon openIcon = u.widget.style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = u.widget.style()->standardIcon(QStyle::SP_DirClosedIcon);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const QString indent(rows[i].second * 2, QLatin1Char(' '));
      auto* item = new QListWidgetItem(i < open ? openIcon : closedIcon,
                                       indent + QString::fromStdString(RowName(rows[i].first)), &list);
      item->setData(Qt::UserRole, QString::fromStdString(rows[i].first));
      item->setData(Qt::UserRole + 1, i < open ? -1 : static_cast<int>(i - open));
    }
    u.view.rows = keys;
  }
  const int listIndex = dirs.ListIndex();
  // With no sub directory selected the path's own row, the last open one, is current. For open at
  // 3, ListIndex -1 gives row 2 and 1 gives row 4.
  const int row = listIndex < 0 ? static_cast<int>(open) - 1 : static_cast<int>(open) + listIndex;
  if (row >= 0 && row < list.count() && list.currentRow() != row) list.setCurrentRow(row);
  SetColors(list, QPalette::Base, u.back, QPalette::Text, u.fore);
}

// In the order of the kinds: RowOf indexes it.
// Each row: the kind, make, apply, placesItself, graphical, list.
constexpr std::array kRows = {
    ControlKindRow{ControlKind::Label, MakeLabel, ApplyLabel, false, true, false},
    ControlKindRow{ControlKind::CommandButton, MakeCommandButton, ApplyCommandButton, false, false, false},
    ControlKindRow{ControlKind::TextBox, MakeTextBox, ApplyTextBox, false, false, false},
    ControlKindRow{ControlKind::PictureBox, MakePictureBox, ApplyPictureBox, false, false, false},
    ControlKindRow{ControlKind::Image, MakeImage, ApplyImage, false, true, false},
    ControlKindRow{ControlKind::Shape, MakeShape, ApplyShape, false, true, false},
    ControlKindRow{ControlKind::Line, MakeLine, ApplyLine, true, true, false},
    ControlKindRow{ControlKind::Frame, MakeFrame, ApplyFrame, false, false, false},
    ControlKindRow{ControlKind::ComboBox, MakeDropDown, ApplyDropDown, false, false, true},
    ControlKindRow{ControlKind::DriveListBox, MakeDropDown, ApplyDropDown, false, false, true},
    ControlKindRow{ControlKind::DirListBox, MakeDirListBox, ApplyDirListBox, false, false, true},
};

// Checked at compile time: each row's kind must equal its position. The count is measured from
// DirListBox, so that name has to change here when a kind is added after it.
constexpr bool InKindOrder() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return static_cast<std::size_t>(ControlKind::DirListBox) + 1 == kRows.size();
}
static_assert(InKindOrder(), "one row for every control kind, in the order of the kinds");

}  // namespace

// The index is not range-checked; the assertion above is what lets each kind find its own row.
const ControlKindRow& RowOf(ControlKind kind) { return kRows[static_cast<std::size_t>(kind)]; }

}  // namespace platform::toolkit::qt
