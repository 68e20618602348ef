/*
 * Carries out the toolkit's requests with Qt windows, cursors and event loops. Most form changes
 * only schedule an update of the form's window, while Refresh(), RunModal() and SyncNow()
 * synchronise it directly. RunModal() blocks in a nested event loop until the form is hidden or
 * unloaded or an error is pending. RunModal(), ProcessEvents() and SyncNow() end with
 * RethrowPending(), so a pending exception surfaces in the caller rather than inside Qt's event
 * dispatch.
 */
#include "platform/toolkit/qt/QtBackend.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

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

// ---- QtBackend ----

QtBackend::QtBackend(QtDisplay& /*display*/, QtOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // The application object must already exist, which is why the constructor asks for a QtDisplay
  // that it does not otherwise use.
  QCoreApplication::instance()->installEventFilter(impl_.get());
}

// The reset destroys the Impl before the other members go. Qt drops an event filter by itself when
// the filter object is destroyed.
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
  // Fractions are rounded up so that text fits the space measured for it: 40.2 pixels become 41,
  // or 615 twips at 15 a pixel.
  const double width =
      std::ceil(metrics.horizontalAdvance(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))));
  const double height = std::ceil(metrics.lineSpacing());
  return {width * impl_->TwipsX(), height * impl_->TwipsY()};
}

void QtBackend::SetMousePointer(int pointer) {
  if (pointer == kDefault) {
    // Qt stacks override cursors. This backend keeps at most one entry there, changing it in
    // place, so a single restore is enough to return to the normal cursor.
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
  // RunModal() tests the form's state only after its exec() returns, so a loop waiting on this
  // form has to be ended here.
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
  // Unloaded forms are passed over, so drawing on one does not bring up a window for it.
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
  // Qt applies a new modality only when a window is next shown, so a visible one is hidden first.
  if (w.isVisible()) w.hide();
  w.setWindowModality(Qt::ApplicationModal);
  impl_->Sync(w);
  // Each return from exec() leads to a new test of the condition. FormAlive() stands before
  // Loaded() there, so a form that was destroyed meanwhile is not touched.
  QEventLoop loop;
  impl_->loops.push_back({&form, &loop});
  // The destructor also runs when RethrowPending() throws. Modal loops nest, so the last entry is
  // this call's own. The window is looked up again because it may have gone during the loop, and a
  // visible one keeps its modality.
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
  // The backend takes over the display it was built with; moving the pointer leaves the object at
  // the same address.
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
  // grab() renders the widget even while it is hidden; without a window the result is a null
  // image.
  return w ? w->grab().toImage() : QImage();
}

}  // namespace platform::toolkit::qt
