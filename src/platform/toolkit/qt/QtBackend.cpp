#include "platform/toolkit/qt/QtBackend.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <unordered_map>

#include "platform/base/Text.h"
#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/qt/QtPaint.h"
#include "platform/toolkit/qt/QtViews.h"
#include "platform/toolkit/qt/QtWindows.h"

namespace platform::toolkit::qt {

namespace {

Qt::CursorShape CursorFor(int pointer) {
  switch (pointer) {
    case 2:
      return Qt::CrossCursor;
    case 3:
      return Qt::IBeamCursor;
    case 5:
    case 15:
      return Qt::SizeAllCursor;
    case 6:
      return Qt::SizeBDiagCursor;
    case 7:
      return Qt::SizeVerCursor;
    case 8:
      return Qt::SizeFDiagCursor;
    case 9:
      return Qt::SizeHorCursor;
    case 10:
      return Qt::UpArrowCursor;
    case kHourglass:
      return Qt::WaitCursor;
    case 12:
      return Qt::ForbiddenCursor;
    case 13:
      return Qt::BusyCursor;
    case 14:
      return Qt::WhatsThisCursor;
    default:
      return Qt::ArrowCursor;
  }
}
}  // namespace

// ---- Impl ----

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

// ---- QtBackend ----

QtBackend::QtBackend(QtDisplay& /*display*/, QtOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  QCoreApplication::instance()->installEventFilter(impl_.get());
}

QtBackend::~QtBackend() { impl_.reset(); }

void QtBackend::Attach(Toolkit& toolkit) { impl_->toolkit = &toolkit; }

double QtBackend::ScreenWidth() const {
  const QScreen* s = QGuiApplication::primaryScreen();
  return (s ? s->geometry().width() : 800) * impl_->TwipsX();
}

double QtBackend::ScreenHeight() const {
  const QScreen* s = QGuiApplication::primaryScreen();
  return (s ? s->geometry().height() : 600) * impl_->TwipsY();
}

double QtBackend::TwipsPerPixelX() const { return impl_->TwipsX(); }
double QtBackend::TwipsPerPixelY() const { return impl_->TwipsY(); }

TextExtent QtBackend::MeasureText(const Font& font, std::string_view line) const {
  const QFontMetricsF metrics(impl_->fonts.Make(font));
  const double width =
      std::ceil(metrics.horizontalAdvance(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))));
  const double height = std::ceil(metrics.lineSpacing());
  return {width * impl_->TwipsX(), height * impl_->TwipsY()};
}

void QtBackend::SetMousePointer(int pointer) {
  if (pointer == kDefault) {
    if (impl_->cursorOverridden) QGuiApplication::restoreOverrideCursor();
    impl_->cursorOverridden = false;
    return;
  }
  const QCursor cursor(CursorFor(pointer));
  if (impl_->cursorOverridden) {
    QGuiApplication::changeOverrideCursor(cursor);
  } else {
    QGuiApplication::setOverrideCursor(cursor);
    impl_->cursorOverridden = true;
  }
}

void QtBackend::Beep() { QApplication::beep(); }

void QtBackend::FormLoaded(Form& form) {
  impl_->DropDeadForms();
  impl_->Retire(&form);  // a window left from an earlier life of this object
  impl_->Schedule(impl_->Ensure(form));
}

void QtBackend::FormUnloaded(Form& form) {
  impl_->QuitLoops(form);
  impl_->Retire(&form);
}

void QtBackend::FormShown(Form& form) {
  // Shown at the next update: a modal show sets the window's modality first.
  impl_->Schedule(impl_->Ensure(form));
}

void QtBackend::FormHidden(Form& form) {
  impl_->QuitLoops(form);
  if (FormWindow* w = impl_->WindowFor(form)) w->hide();
}

void QtBackend::Invalidate(Form& form) {
  if (form.Loaded()) impl_->Schedule(impl_->Ensure(form));
}

void QtBackend::Refresh(Form& form) {
  if (!form.Loaded()) return;
  FormWindow& w = impl_->Ensure(form);
  impl_->Sync(w);
  // Hidden or not, the pictures take in all that is drawn: a surface forgets old ops once it has refreshed.
  w.Settle();
  if (w.isVisible()) w.repaint();
}

void QtBackend::RunModal(Form& form) {
  impl_->DropDeadForms();
  FormWindow& w = impl_->Ensure(form);
  if (w.isVisible()) w.hide();
  w.setWindowModality(Qt::ApplicationModal);
  impl_->Sync(w);
  QEventLoop loop;
  impl_->loops.push_back({&form, &loop});
  struct Scope {
    Impl& impl;
    Form& form;
    ~Scope() {
      impl.loops.pop_back();
      if (FormWindow* win = impl.WindowFor(form); win && !win->isVisible()) win->setWindowModality(Qt::NonModal);
    }
  } scope{*impl_, form};
  while (!impl_->pending && impl_->FormAlive(&form) && form.Loaded() && form.Visible()) loop.exec();
  impl_->RethrowPending();
}

int QtBackend::MessageBox(const MessageBoxRequest& request) {
  impl_->DropDeadForms();
  QWidget* parent = nullptr;
  for (auto it = impl_->loops.rbegin(); it != impl_->loops.rend() && !parent; ++it) {
    if (FormWindow* w = impl_->WindowFor(*it->form); w && w->isVisible()) parent = w;
  }
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(WindowTitle(request.title));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(request.text));
  switch (request.style & 0x70) {
    case MB_ICONSTOP:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONINFORMATION:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  const std::vector<int> answers = MessageBoxButtons(request.style);
  std::map<QAbstractButton*, int> answerOf;
  QPushButton* cancel = nullptr;
  for (int answer : answers) {
    QMessageBox::StandardButton standard = QMessageBox::Ok;
    switch (answer) {
      case IDCANCEL:
        standard = QMessageBox::Cancel;
        break;
      case IDABORT:
        standard = QMessageBox::Abort;
        break;
      case IDRETRY:
        standard = QMessageBox::Retry;
        break;
      case IDIGNORE:
        standard = QMessageBox::Ignore;
        break;
      case IDYES:
        standard = QMessageBox::Yes;
        break;
      case IDNO:
        standard = QMessageBox::No;
        break;
      default:
        standard = QMessageBox::Ok;
        break;
    }
    QPushButton* button = box.addButton(standard);
    answerOf[button] = answer;
    if (answer == IDCANCEL) cancel = button;
    if (answer == MessageBoxDefaultAnswer(request.style)) box.setDefaultButton(button);
  }
  // Escape and the close box answer Cancel, or the only button; a box that has neither cannot be closed.
  struct Unclosable : QObject {
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Close) {
        e->ignore();
        return true;
      }
      return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
    }
  } unclosable;
  if (cancel) {
    box.setEscapeButton(cancel);
  } else if (answers.size() == 1) {
    box.setEscapeButton(box.buttons().front());
  } else {
    box.installEventFilter(&unclosable);
  }
  // The arrow over a box, whatever the program's pointer.
  const bool busy = impl_->cursorOverridden;
  if (busy) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  if (busy) QGuiApplication::restoreOverrideCursor();
  box.removeEventFilter(&unclosable);
  const auto it = answerOf.find(box.clickedButton());
  const int answer = it != answerOf.end() ? it->second : MessageBoxLeavingAnswer(request.style);
  impl_->RethrowPending();
  return answer;
}

void QtBackend::ProcessEvents() {
  impl_->DropDeadForms();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  impl_->RethrowPending();
}

std::unique_ptr<QtBackend> CreateQtBackend(std::string programName, QtOptions options,
                                           const EnvironmentLookup& environment) {
  std::unique_ptr<QtDisplay> display = QtDisplay::Open(std::move(programName), environment);
  if (!display) return nullptr;
  auto backend = std::make_unique<QtBackend>(*display, std::move(options));
  backend->Adopt(std::move(display));
  return backend;
}

// ---- for screenshots and tests ----

void SyncNow(QtBackend& backend, Form& form) {
  QtBackend::Impl& impl = backend.Internals();
  if (!form.Loaded()) return;
  impl.Sync(impl.Ensure(form));
  impl.RethrowPending();
}

QWidget* WindowOf(QtBackend& backend, const Form& form) { return backend.Internals().WindowFor(form); }

QWidget* WidgetOf(QtBackend& backend, const Control& control) {
  FormWindow* w = backend.Internals().WindowFor(control.Parent());
  return w ? w->WidgetOf(&control) : nullptr;
}

QImage Snapshot(QtBackend& backend, Form& form) {
  SyncNow(backend, form);
  QWidget* w = WindowOf(backend, form);
  return w ? w->grab().toImage() : QImage();
}

}  // namespace platform::toolkit::qt
