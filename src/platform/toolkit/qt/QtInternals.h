// What the Qt backend keeps: its state (the windows of the loaded forms, the modal loops that run, an exception on
// its way out of Qt's event processing) and each form's top-level window with the views of its controls. Only the
// backend's own files include this header.
#pragma once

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
#include <exception>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/toolkit/Toolkit.h"
#include "platform/toolkit/qt/QtBackend.h"
#include "platform/toolkit/qt/QtPaint.h"

namespace platform::toolkit::qt {

class FormWindow;

inline QString WindowTitle(const std::string& caption) {
  // Qt reads "[*]" as the modified marker; doubled it shows as written.
  return QString::fromStdString(caption).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// What the backend keeps of a control's widget between updates.
struct View {
  ControlKind kind = ControlKind::Label;
  QPointer<QWidget> widget;
  bool seen = false;
  int selStart = -1, selLength = -1;  // text boxes: the selection last given to the widget
  std::vector<std::string> rows;      // lists: the entries last given to the widget
};

struct QtBackend::Impl : public QObject {
  explicit Impl(QtOptions o) : options(std::move(o)) {}
  ~Impl() override;

  QtOptions options;
  Toolkit* toolkit = nullptr;
  std::map<Form*, FormWindow*> windows;
  struct Loop {
    Form* form;
    QEventLoop* loop;
  };
  std::vector<Loop> loops;
  std::exception_ptr pending;  // raised by a handler inside Qt's event processing, rethrown when it returns
  bool cursorOverridden = false;
  mutable FontFaces fonts;
  std::map<std::string, QImage> pictures;
  std::vector<QPointer<FormWindow>> retired;

  double TwipsX() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s && s->logicalDotsPerInchX() > 0 ? 1440.0 / s->logicalDotsPerInchX() : 15.0;
  }
  double TwipsY() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s && s->logicalDotsPerInchY() > 0 ? 1440.0 / s->logicalDotsPerInchY() : 15.0;
  }
  Canvas::Scale Scale() const { return {TwipsX(), TwipsY()}; }

  bool FormAlive(const Form* form) const {
    if (!toolkit || !form) return false;
    const auto& forms = toolkit->Forms();
    return std::find(forms.begin(), forms.end(), form) != forms.end();
  }

  // Runs code of the program (an event handler, an input action) from inside Qt's event processing: nothing may
  // unwind through Qt, so an exception waits here until the loop that is running returns.
  template <class F>
  void Guard(F&& f) {
    if (pending) return;
    try {
      f();
    } catch (...) {
      pending = std::current_exception();
      if (!loops.empty()) loops.back().loop->quit();
    }
  }
  void RethrowPending() {
    if (!pending) return;
    std::exception_ptr e = std::exchange(pending, nullptr);
    std::rethrow_exception(e);
  }

  FormWindow* WindowFor(const Form& form) const {
    auto it = windows.find(const_cast<Form*>(&form));
    return it == windows.end() ? nullptr : it->second;
  }
  FormWindow& Ensure(Form& form);
  void Retire(Form* form);
  void DropDeadForms();
  void QuitLoops(const Form& form);
  void Schedule(FormWindow& w);
  void Sync(FormWindow& w);
  const QImage* PictureImage(const Picture& picture);

  bool eventFilter(QObject* object, QEvent* event) override;
};

// A loaded form's top-level window.
class FormWindow : public QWidget {
 public:
  FormWindow(QtBackend::Impl& impl, Form& owner) : form(&owner), impl_(impl) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::NoFocus);
  }

  Form* form;
  std::map<Control*, View> views;
  std::unordered_map<QWidget*, Control*> owners;
  Qt::WindowFlags appliedFlags;
  bool flagsApplied = false;
  bool syncPending = false;
  QColor back;

  // The control a widget belongs to (the widget or one of its parents), if that control still exists.
  Control* OwnerOf(QWidget* widget) const {
    for (QWidget* w = widget; w && w != this; w = w->parentWidget()) {
      if (auto it = owners.find(w); it != owners.end()) return Live(it->second) ? it->second : nullptr;
    }
    return nullptr;
  }
  bool Live(const Control* control) const {
    if (!impl_.FormAlive(form)) return false;
    const auto& cs = form->Controls();
    return std::find(cs.begin(), cs.end(), control) != cs.end();
  }
  QWidget* WidgetOf(const Control* control) const {
    auto it = views.find(const_cast<Control*>(control));
    return it == views.end() ? nullptr : it->second.widget.data();
  }
  // The form's drawing, painted up to its last op; nullptr when the form is gone.
  const QImage* SettleOwn() {
    if (!impl_.FormAlive(form) || !form->Loaded()) return nullptr;
    return &canvas_.Render(Canvas::RecordOf(*form), size(), back, nullptr, impl_.Scale(), impl_.fonts,
                           QGuiApplication::palette());
  }
  // The drawings of the form and its picture boxes, shown or not.
  void Settle();

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The close box and the system menu: the form decides (QueryUnload); its window goes when it unloads.
    event->ignore();
    Form* f = form;
    impl_.Guard([&] {
      if (impl_.FormAlive(f)) impl_.toolkit->User().Close(*f);
    });
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (const QImage* img = SettleOwn()) {
      p.drawImage(0, 0, *img);
    } else {
      p.fillRect(rect(), back);
    }
  }

 private:
  QtBackend::Impl& impl_;
  Canvas canvas_;
};

}  // namespace platform::toolkit::qt
