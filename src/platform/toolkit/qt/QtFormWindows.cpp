// The forms' windows: made when a form loads, retired when it unloads, and brought up to date with the form (its
// border, caption, geometry, controls, focus and visibility) after every change.
#include <QTimer>

#include "platform/toolkit/qt/QtControlKinds.h"

namespace platform::toolkit::qt {

QtBackend::Impl::~Impl() {
  // The filter goes first, so that destroying the windows sends no events through a partly
  // destroyed Impl. The application object may already be gone.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  for (auto& [form, w] : windows) delete w;
  windows.clear();
  // A retired window that Qt has already deleted reads as null here, and deleting null does
  // nothing.
  for (QPointer<FormWindow>& w : retired) delete w.data();
  // The override cursor belongs to the whole application and would outlast the backend.
  if (cursorOverridden) QGuiApplication::restoreOverrideCursor();
}

FormWindow& QtBackend::Impl::Ensure(Form& form) {
  if (FormWindow* w = WindowFor(form)) return *w;
  auto* w = new FormWindow(*this, form);
  windows[&form] = w;
  return *w;
}

// DropDeadForms passes forms that no longer exist, so the pointer serves only as a key and must
// not be dereferenced.
void QtBackend::Impl::Retire(Form* form) {
  auto it = windows.find(form);
  if (it == windows.end()) return;
  FormWindow* w = it->second;
  windows.erase(it);
  w->hide();
  w->form = nullptr;
  // The window may be the one whose event is being handled further up the stack.
  w->deleteLater();
  // If the event loop never gets to the deferred deletion, the destructor deletes the window from
  // this list. Entries already deleted are pruned on the way.
  retired.emplace_back(w);
  std::erase_if(retired, [](const QPointer<FormWindow>& p) { return p.isNull(); });
}

void QtBackend::Impl::DropDeadForms() {
  // Retire erases from windows, which would invalidate the iterator of the loop, so the dead forms
  // are collected first.
  std::vector<Form*> dead;
  for (auto& [form, w] : windows) {
    if (!FormAlive(form)) dead.push_back(form);
  }
  for (Form* f : dead) Retire(f);
}

// Modal loops can nest; the ones running for this form are asked to end and those of other forms
// go on.
void QtBackend::Impl::QuitLoops(const Form& form) {
  for (Loop& l : loops) {
    if (l.form == &form) l.loop->quit();
  }
}

// Several changes in one event lead to one sync, run when the event loop is next reached. The
// window is the timer's context, so deleting it cancels the call.
void QtBackend::Impl::Schedule(FormWindow& w) {
  if (w.syncPending) return;
  w.syncPending = true;
  QTimer::singleShot(0, &w, [this, win = &w] { Guard([&] { Sync(*win); }); });
}

const QImage* QtBackend::Impl::PictureImage(const Picture& picture) {
  if (picture.Empty()) return nullptr;
  // A picture that could not be made is remembered as a null image, so its source is not asked
  // again on every sync.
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
          // Red is in the low byte: 0xFF8040 gives red 64, green 128 and blue 255. The transparent
          // value is tested before it is split into colours.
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

void QtBackend::Impl::Sync(FormWindow& w) {
  // Cleared before any work, so a change made during the sync can schedule another. The form is
  // checked next because it may have gone since the timer was set.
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
    // This hint drops Qt's default decorations, leaving those added below.
    flags |= Qt::CustomizeWindowHint;
    if (f.HasTitleBar()) flags |= Qt::WindowTitleHint;
    if (p.controlBox) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
      if (p.minButton) flags |= Qt::WindowMinimizeButtonHint;
      if (p.maxButton && p.borderStyle == kSizable) flags |= Qt::WindowMaximizeButtonHint;
    }
  }
  if (!p.showInTaskbar) flags |= Qt::Tool;
  // setWindowFlags hides the window, so it is called only for a real change; the visibility step
  // near the end shows the window again.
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
      // A control whose container has no widget stays unseen, and the sweep below removes any view
      // it had.
      if (!parent) continue;
      if (outer->Kind() == ControlKind::PictureBox && outer->Properties().borderStyle == kFixedSingle) offset = 2;
    }
    auto it = w.views.find(c);
    // Views are keyed by address, which a new control of another kind may have taken over; a
    // widget may also have been destroyed. Either way the view is rebuilt.
    if (it != w.views.end() && (it->second.kind != c->Kind() || !it->second.widget)) {
      if (it->second.widget) {
        w.owners.erase(it->second.widget);
        it->second.widget->hide();
        // Deletion is deferred because one of the widget's own events may still be on the stack.
        it->second.widget->deleteLater();
      }
      w.views.erase(it);
      it = w.views.end();
    }
    if (it == w.views.end()) {
      View v;
      v.kind = c->Kind();
      QWidget* widget = RowOf(c->Kind()).make(*this, w, *c, parent);
      // Controls take focus by click, so Qt's Tab order does not move between them.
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
    const ControlKindRow& row = RowOf(c->Kind());
    if (!row.placesItself) {
      widget.setGeometry(Px(d.left, tx) + offset, Px(d.top, ty) + offset, std::max(0, Px(d.width, tx)),
                         std::max(0, Px(d.height, ty)));
    }
    widget.setFont(fonts.Make(d.font));
    widget.setEnabled(d.enabled);
    row.apply(ControlUpdate{*this, *c, v, widget, back, fore, system, tx, ty, offset});
    // A child added to a window already on screen stays hidden until it is shown explicitly.
    widget.setVisible(d.visible);
  }
  // Views not marked in this pass belong to controls the form no longer has.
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
      // Each raise puts a widget on top of its siblings, so a label declared after a button still
      // ends beneath it: pass 0 raises the label, pass 1 the button.
      for (Control* c : f.Controls()) {
        if (RowOf(c->Kind()).graphical == (pass == 0)) {
          if (QWidget* widget = w.WidgetOf(c)) widget->raise();
        }
      }
    }
  }

  // The window is shown after its controls are in place. The maximized state is applied only at
  // this moment, so later syncs do not force it again.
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
      // Focus is set only when it differs, to avoid needless focus events.
      if (w.focusWidget() != target) target->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focused = w.focusWidget(); focused && focused != &w) {
      // With no usable active control the window itself takes the focus, so keys stop going to the
      // widget that had it.
      w.setFocus(Qt::OtherFocusReason);
    }
  }
  w.update();
}

}  // namespace platform::toolkit::qt
