// The forms' windows: made when a form loads, retired when it unloads, and brought up to date with the form (its
// border, caption, geometry, controls, focus and visibility) after every change.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>

#include "platform/base/Text.h"
#include "platform/toolkit/qt/QtViews.h"

namespace platform::toolkit::qt {

QtBackend::Impl::~Impl() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  for (auto& [form, w] : windows) delete w;
  windows.clear();
  for (QPointer<FormWindow>& w : retired) delete w.data();
  if (cursorOverridden) QGuiApplication::restoreOverrideCursor();
}

FormWindow& QtBackend::Impl::Ensure(Form& form) {
  if (FormWindow* w = WindowFor(form)) return *w;
  auto* w = new FormWindow(*this, form);
  windows[&form] = w;
  return *w;
}

void QtBackend::Impl::Retire(Form* form) {
  auto it = windows.find(form);
  if (it == windows.end()) return;
  FormWindow* w = it->second;
  windows.erase(it);
  w->hide();
  w->form = nullptr;
  // The window may be the one whose event is being handled further up the stack.
  w->deleteLater();
  retired.emplace_back(w);
  std::erase_if(retired, [](const QPointer<FormWindow>& p) { return p.isNull(); });
}

void QtBackend::Impl::DropDeadForms() {
  std::vector<Form*> dead;
  for (auto& [form, w] : windows) {
    if (!FormAlive(form)) dead.push_back(form);
  }
  for (Form* f : dead) Retire(f);
}

void QtBackend::Impl::QuitLoops(const Form& form) {
  for (Loop& l : loops) {
    if (l.form == &form) l.loop->quit();
  }
}

void QtBackend::Impl::Schedule(FormWindow& w) {
  if (w.syncPending) return;
  w.syncPending = true;
  QTimer::singleShot(0, &w, [this, win = &w] { Guard([&] { Sync(*win); }); });
}

const QImage* QtBackend::Impl::PictureImage(const Picture& picture) {
  if (picture.Empty()) return nullptr;
  if (auto it = pictures.find(picture.resource); it != pictures.end())
    return it->second.isNull() ? nullptr : &it->second;
  QImage image;
  if (options.pictures) {
    if (const std::optional<PictureBitmap> bits = options.pictures(picture.resource);
        bits && bits->width > 0 && bits->height > 0 &&
        bits->pixels.size() == static_cast<std::size_t>(bits->width) * static_cast<std::size_t>(bits->height)) {
      image = QImage(bits->width, bits->height, QImage::Format_ARGB32);
      for (int y = 0; y < bits->height; ++y) {
        for (int x = 0; x < bits->width; ++x) {
          const Color c = bits->pixels[static_cast<std::size_t>(y * bits->width + x)];
          image.setPixel(x, y,
                         c == kTransparentPixel ? qRgba(0, 0, 0, 0)
                                                : qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                                       static_cast<int>((c >> 16) & 0xFF)));
        }
      }
    }
  }
  auto [it, added] = pictures.emplace(picture.resource, std::move(image));
  return it->second.isNull() ? nullptr : &it->second;
}

namespace {

void SetColors(QWidget& w, QPalette::ColorRole backRole, QColor back, QPalette::ColorRole foreRole, QColor fore) {
  QPalette pal = w.palette();
  pal.setColor(backRole, back);
  pal.setColor(foreRole, fore);
  if (pal != w.palette()) w.setPalette(pal);
}

// The rows of a directory list: the directories above the path and the path (open), then its sub directories.
std::vector<std::pair<std::string, int>> DirectoryRows(DirListBox& box) {
  std::vector<std::pair<std::string, int>> rows;
  const std::string path = box.Path();
  if (path.size() < 3) return rows;
  rows.emplace_back(path.substr(0, 3), 0);
  std::size_t at = 3;
  while (at < path.size()) {
    std::size_t next = path.find('\\', at);
    if (next == std::string::npos) next = path.size();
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

}  // namespace

void QtBackend::Impl::Sync(FormWindow& w) {
  w.syncPending = false;
  Form* fp = w.form;
  if (!FormAlive(fp) || !fp->Loaded()) return;
  Form& f = *fp;
  const FormDesign& p = f.Properties();
  const double tx = TwipsX(), ty = TwipsY();
  const QPalette& system = QGuiApplication::palette();

  Qt::WindowFlags flags = Qt::Window;
  if (p.borderStyle == kBSNone) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint;
    if (f.HasTitleBar()) flags |= Qt::WindowTitleHint;
    if (p.controlBox) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (p.minButton) flags |= Qt::WindowMinimizeButtonHint;
      if (p.maxButton && p.borderStyle == kSizable) flags |= Qt::WindowMaximizeButtonHint;
    }
  }
  if (!p.showInTaskbar) flags |= Qt::Tool;
  if (!w.flagsApplied || flags != w.appliedFlags) {
    w.setWindowFlags(flags);
    w.appliedFlags = flags;
    w.flagsApplied = true;
  }
  w.setWindowTitle(WindowTitle(p.caption));
  // The window keeps the size the form gives it: the form's geometry is the truth.
  w.setFixedSize(std::max(1, Px(f.InnerWidthTwips(), tx)), std::max(1, Px(f.InnerHeightTwips(), ty)));
  w.move(Px(p.left, tx), Px(p.top, ty));
  w.back = ToQColor(p.backColor, system);
  w.setFont(fonts.Make(p.font));

  // Controls, containers before what they hold (declaration order).
  for (auto& [c, v] : w.views) v.seen = false;
  bool created = false;
  for (Control* c : f.Controls()) {
    QWidget* parent = &w;
    int offset = 0;
    if (Control* outer = c->ContainerOf().AsControl()) {
      parent = w.WidgetOf(outer);
      if (!parent) continue;
      if (outer->Kind() == ControlKind::PictureBox && outer->Properties().borderStyle == kFixedSingle) offset = 2;
    }
    auto it = w.views.find(c);
    if (it != w.views.end() && (it->second.kind != c->Kind() || !it->second.widget)) {
      if (it->second.widget) {
        w.owners.erase(it->second.widget);
        it->second.widget->hide();
        it->second.widget->deleteLater();
      }
      w.views.erase(it);
      it = w.views.end();
    }
    if (it == w.views.end()) {
      View v;
      v.kind = c->Kind();
      QWidget* widget = nullptr;
      switch (c->Kind()) {
        case ControlKind::Label: {
          auto* l = new QLabel(parent);
          l->setTextFormat(Qt::PlainText);
          l->setAutoFillBackground(true);
          l->setMargin(0);
          l->setIndent(0);
          widget = l;
          break;
        }
        case ControlKind::CommandButton: {
          auto* b = new QPushButton(parent);
          b->setAutoDefault(false);
          widget = b;
          break;
        }
        case ControlKind::TextBox: {
          auto* e = new QLineEdit(parent);
          QObject::connect(e, &QLineEdit::textEdited, e, [this, win = &w, c, e](const QString& typed) {
            Guard([&] {
              auto* box = dynamic_cast<TextBox*>(c);
              if (!box || !win->Live(c)) return;
              const int cursor = e->cursorPosition();
              if (toolkit->User().Type(*box, typed.toStdString()) && win->Live(c)) {
                box->SetSelStart(cursor);
                if (auto v2 = win->views.find(c); v2 != win->views.end()) {
                  v2->second.selStart = box->SelStart();
                  v2->second.selLength = 0;
                }
              }
            });
            Schedule(*win);
          });
          QObject::connect(e, &QLineEdit::selectionChanged, e, [win = &w, c, e] {
            auto* box = dynamic_cast<TextBox*>(c);
            if (!box || !win->Live(c) || e->signalsBlocked()) return;
            const int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
            box->SetSelStart(start);
            box->SetSelLength(static_cast<int>(e->selectedText().size()));
            if (auto v2 = win->views.find(c); v2 != win->views.end()) {
              v2->second.selStart = box->SelStart();
              v2->second.selLength = box->SelLength();
            }
          });
          widget = e;
          break;
        }
        case ControlKind::PictureBox:
          widget = new PictureView(*this, w, static_cast<PictureBox&>(*c), parent);
          break;
        case ControlKind::Image:
          widget = new ImageView(parent);
          break;
        case ControlKind::Shape:
          widget = new ShapeView(parent);
          break;
        case ControlKind::Line:
          widget = new LineView(parent);
          break;
        case ControlKind::Frame: {
          auto* g = new FrameView(parent);
          widget = g;
          break;
        }
        case ControlKind::ComboBox:
        case ControlKind::DriveListBox: {
          auto* combo = new QComboBox(parent);
          combo->setEditable(false);
          QObject::connect(combo, &QComboBox::activated, combo, [this, win = &w, c](int index) {
            Guard([&] {
              if (!win->Live(c)) return;
              if (auto* box = dynamic_cast<ComboBox*>(c)) {
                toolkit->User().Pick(*box, index);
              } else if (auto* drives = dynamic_cast<DriveListBox*>(c);
                         drives && index >= 0 && index < drives->ListCount()) {
                toolkit->User().PickDrive(*drives, drives->List(index));
              }
            });
            Schedule(*win);
          });
          widget = combo;
          break;
        }
        case ControlKind::DirListBox: {
          auto* list = new QListWidget(parent);
          list->setSelectionMode(QAbstractItemView::SingleSelection);
          QObject::connect(list, &QListWidget::itemActivated, list, [this, win = &w, c](QListWidgetItem* item) {
            const std::string path = item->data(Qt::UserRole).toString().toStdString();
            Guard([&] {
              if (auto* dirs = dynamic_cast<DirListBox*>(c); dirs && win->Live(c)) {
                toolkit->User().PickDirectory(*dirs, path);
              }
            });
            Schedule(*win);
          });
          QObject::connect(list, &QListWidget::itemClicked, list, [this, win = &w, c](QListWidgetItem* item) {
            const int sub = item->data(Qt::UserRole + 1).toInt();
            Guard([&] {
              if (auto* dirs = dynamic_cast<DirListBox*>(c); dirs && win->Live(c) && sub >= 0) {
                dirs->SetListIndex(sub);
              }
            });
          });
          widget = list;
          break;
        }
      }
      widget->setFocusPolicy(c->CanFocus() ? Qt::ClickFocus : Qt::NoFocus);
      v.widget = widget;
      w.owners[widget] = c;
      it = w.views.emplace(c, std::move(v)).first;
      created = true;
    }
    View& v = it->second;
    v.seen = true;
    QWidget& widget = *v.widget;
    const Design& d = c->Properties();
    const QColor back = ToQColor(*d.backColor, system), fore = ToQColor(*d.foreColor, system);
    if (c->Kind() == ControlKind::Line) {
      const QPoint a(Px(d.x1, tx) + offset, Px(d.y1, ty) + offset), b(Px(d.x2, tx) + offset, Px(d.y2, ty) + offset);
      const QRect bounds = QRect(a, b).normalized();
      widget.setGeometry(bounds);
      auto& line = static_cast<LineView&>(widget);
      line.from = a - bounds.topLeft();
      line.to = b - bounds.topLeft();
      line.color = ToQColor(d.borderColor, system);
    } else {
      widget.setGeometry(Px(d.left, tx) + offset, Px(d.top, ty) + offset, std::max(0, Px(d.width, tx)),
                         std::max(0, Px(d.height, ty)));
    }
    widget.setFont(fonts.Make(d.font));
    widget.setEnabled(d.enabled);
    switch (c->Kind()) {
      case ControlKind::Label: {
        auto& l = static_cast<QLabel&>(widget);
        const std::vector<std::string> lines = static_cast<Label*>(c)->DisplayLines();
        QStringList qlines;
        for (const std::string& line : lines) qlines << QString::fromStdString(line);
        l.setText(qlines.join(QLatin1Char('\n')));
        Qt::Alignment align = Qt::AlignTop;
        align |= d.alignment == kRightJustify ? Qt::AlignRight
                 : d.alignment == kCenter     ? Qt::AlignHCenter
                                              : Qt::AlignLeft;
        l.setAlignment(align);
        l.setFrameStyle(*d.borderStyle == kFixedSingle ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
        SetColors(l, QPalette::Window, back, QPalette::WindowText, fore);
        break;
      }
      case ControlKind::CommandButton: {
        auto& b = static_cast<QPushButton&>(widget);
        b.setText(QString::fromStdString(d.caption));
        b.setDefault(d.isDefault);
        SetColors(b, QPalette::Button, back, QPalette::ButtonText, fore);
        break;
      }
      case ControlKind::TextBox: {
        auto& e = static_cast<QLineEdit&>(widget);
        auto& box = static_cast<TextBox&>(*c);
        const QSignalBlocker block(e);
        const QString t = QString::fromStdString(d.caption);
        if (e.text() != t) {
          e.setText(t);
          v.selStart = v.selLength = -1;
        }
        e.setMaxLength(d.maxLength > 0 ? d.maxLength : 32767);
        e.setFrame(*d.borderStyle != kBSNone);
        const int s = box.SelStart(), n = box.SelLength();
        if (s != v.selStart || n != v.selLength) {
          if (n > 0)
            e.setSelection(s, n);
          else
            e.setCursorPosition(s);
          v.selStart = s;
          v.selLength = n;
        }
        SetColors(e, QPalette::Base, back, QPalette::Text, fore);
        break;
      }
      case ControlKind::PictureBox: {
        auto& pic = static_cast<PictureView&>(widget);
        pic.back = back;
        pic.border = *d.borderStyle == kFixedSingle;
        pic.picture = PictureImage(d.picture);
        widget.update();
        break;
      }
      case ControlKind::Image:
        static_cast<ImageView&>(widget).picture = PictureImage(d.picture);
        widget.update();
        break;
      case ControlKind::Shape: {
        auto& s = static_cast<ShapeView&>(widget);
        s.border = ToQColor(d.borderColor, system);
        s.fill = ToQColor(d.fillColor, system);
        s.filled = d.fillStyle == kFSSolid;
        s.borderWidth = d.borderWidth;
        widget.update();
        break;
      }
      case ControlKind::Line:
        widget.update();
        break;
      case ControlKind::Frame: {
        auto& g = static_cast<FrameView&>(widget);
        g.setTitle(QString::fromStdString(d.caption));
        g.back = back;
        g.fore = fore;
        SetColors(g, QPalette::Window, back, QPalette::WindowText, fore);
        g.update();
        break;
      }
      case ControlKind::ComboBox:
      case ControlKind::DriveListBox: {
        auto& combo = static_cast<QComboBox&>(widget);
        std::vector<std::string> rows;
        int index = -1;
        if (auto* box = dynamic_cast<ComboBox*>(c)) {
          for (int i = 0; i < box->ListCount(); ++i) rows.push_back(box->List(i));
          index = box->ListIndex();
        } else if (auto* drives = dynamic_cast<DriveListBox*>(c)) {
          for (int i = 0; i < drives->ListCount(); ++i) rows.push_back(drives->List(i));
          index = drives->ListIndex();
        }
        const QSignalBlocker block(combo);
        if (rows != v.rows) {
          combo.clear();
          for (const std::string& r : rows) combo.addItem(QString::fromStdString(r));
          v.rows = rows;
        }
        if (combo.currentIndex() != index) combo.setCurrentIndex(index);
        SetColors(combo, QPalette::Base, back, QPalette::Text, fore);
        break;
      }
      case ControlKind::DirListBox: {
        auto& list = static_cast<QListWidget&>(widget);
        auto& dirs = static_cast<DirListBox&>(*c);
        const std::vector<std::pair<std::string, int>> rows = DirectoryRows(dirs);
        std::vector<std::string> keys;
        for (const auto& r : rows) keys.push_back(r.first);
        const QSignalBlocker block(list);
        const std::size_t open = rows.size() - static_cast<std::size_t>(std::max(0, dirs.ListCount()));
        if (keys != v.rows) {
          list.clear();
          const QIcon openIcon = widget.style()->standardIcon(QStyle::SP_DirOpenIcon);
          const QIcon closedIcon = widget.style()->standardIcon(QStyle::SP_DirClosedIcon);
          for (std::size_t i = 0; i < rows.size(); ++i) {
            const QString indent(rows[i].second * 2, QLatin1Char(' '));
            auto* item = new QListWidgetItem(i < open ? openIcon : closedIcon,
                                             indent + QString::fromStdString(RowName(rows[i].first)), &list);
            item->setData(Qt::UserRole, QString::fromStdString(rows[i].first));
            item->setData(Qt::UserRole + 1, i < open ? -1 : static_cast<int>(i - open));
          }
          v.rows = keys;
        }
        const int listIndex = dirs.ListIndex();
        const int row = listIndex < 0 ? static_cast<int>(open) - 1 : static_cast<int>(open) + listIndex;
        if (row >= 0 && row < list.count() && list.currentRow() != row) list.setCurrentRow(row);
        SetColors(list, QPalette::Base, back, QPalette::Text, fore);
        break;
      }
    }
    widget.setVisible(d.visible);
  }
  for (auto it = w.views.begin(); it != w.views.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    if (QWidget* gone = it->second.widget) {
      w.owners.erase(gone);
      gone->hide();
      gone->deleteLater();
    }
    it = w.views.erase(it);
  }
  if (created) {
    // Graphical controls lie beneath windowed ones; within each layer later declarations lie on top.
    for (int pass = 0; pass < 2; ++pass) {
      for (Control* c : f.Controls()) {
        if (IsLightweight(c->Kind()) == (pass == 0)) {
          if (QWidget* widget = w.WidgetOf(c)) widget->raise();
        }
      }
    }
  }

  if (f.Visible() && !w.isVisible()) {
    if (p.windowState == kMaximized) w.setWindowState(Qt::WindowMaximized);
    w.show();
    w.raise();
    w.activateWindow();
  } else if (!f.Visible() && w.isVisible()) {
    w.hide();
  }
  if (w.isVisible()) {
    Control* active = f.ActiveControl();
    QWidget* target = active ? w.WidgetOf(active) : nullptr;
    if (target && target->isVisibleTo(&w) && target->isEnabled()) {
      if (w.focusWidget() != target) target->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focused = w.focusWidget(); focused && focused != &w) {
      w.setFocus(Qt::OtherFocusReason);
    }
  }
  w.update();
}

}  // namespace platform::toolkit::qt
