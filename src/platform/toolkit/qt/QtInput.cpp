// Input in the forms' windows: keys and mouse buttons as the forms' events see them, handed to the toolkit's
// UserInput so that they reach the forms as an unattended driver's actions do.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <cmath>

#include "platform/toolkit/qt/QtControlKinds.h"

namespace platform::toolkit::qt {

namespace {

// Folds Qt's modifiers into the forms' bit mask. Shift with Alt gives kShiftMask | kAltMask; other
// modifiers, such as Meta, add nothing.
int ShiftState(Qt::KeyboardModifiers m) {
  int s = 0;
  if (m & Qt::ShiftModifier) s |= kShiftMask;
  if (m & Qt::ControlModifier) s |= kCtrlMask;
  if (m & Qt::AltModifier) s |= kAltMask;
  return s;
}

// The button that changed, for a press or a release. 0 stands for a button the forms have no code
// for, and eventFilter then leaves the event to Qt.
int MouseButtonCode(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return kLeftButton;
    case Qt::RightButton:
      return kRightButton;
    case Qt::MiddleButton:
      return kMiddleButton;
    default:
      return 0;
  }
}

// The buttons held down during a move, or-ed together. 0 means that none of the three is held, and
// eventFilter then reports no move.
int MouseButtonsCode(Qt::MouseButtons b) {
  int code = 0;
  if (b & Qt::LeftButton) code |= kLeftButton;
  if (b & Qt::RightButton) code |= kRightButton;
  if (b & Qt::MiddleButton) code |= kMiddleButton;
  return code;
}

// The Windows virtual-key code of a Qt key; 0 for keys the forms never see.
int VirtualKey(int key) {
  // Qt numbers these keys by their ASCII codes, which are also the virtual-key codes, so they pass
  // unchanged: A is 65 in both.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  // Qt's function keys are consecutive, so F5 becomes 112 + 4 = 116.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 112 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own. Both become VK_TAB, and the Shift bit from the
    // modifiers tells them apart.
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_Backspace:
      return 8;
    case Qt::Key_PageUp:
      return 33;
    case Qt::Key_PageDown:
      return 34;
    case Qt::Key_End:
      return 35;
    case Qt::Key_Home:
      return 36;
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    case Qt::Key_Insert:
      return 45;
    case Qt::Key_Delete:
      return 46;
    default:
      return 0;
  }
}

}  // namespace

// Returning true keeps the event from the Qt widget, false lets Qt deliver it. Handlers run
// through Guard, so nothing they throw unwinds into Qt. Events outside a live form's window are
// left alone.
bool QtBackend::Impl::eventFilter(QObject* object, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::MouseButtonPress &&
      type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove &&
      type != QEvent::Shortcut) {
    return false;
  }
  // The cast to QWidget below relies on this test.
  if (!object->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(object);
  auto* window = dynamic_cast<FormWindow*>(widget->window());
  // FormAlive looks the pointer up in the toolkit's list without following it, so a window that
  // outlives its form is skipped here.
  if (!window || !window->form || !FormAlive(window->form)) return false;
  if (pending) return true;  // an exception is on its way out: no more input until it has left
  Form& form = *window->form;
  Control* control = window->OwnerOf(widget);
  // A handler may unload the form and take its widgets along. This pointer turns null when the
  // widget is destroyed, which the release of a button checks below.
  const QPointer<QWidget> alive(widget);
  auto done = [&](bool consumed) {
    // Both tests must come before the indexing: for a form already removed from the map,
    // windows[&form] would insert a null window and dereference it. The form is used here by its
    // address alone, as the handler may have ended it.
    if (windows.count(&form) && FormAlive(&form)) Schedule(*windows[&form]);
    return consumed;
  };

  switch (type) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      const int code = VirtualKey(key->key());
      const int shift = ShiftState(key->modifiers());
      Control* focused = form.Loaded() ? form.ActiveControl() : nullptr;
      // While a text box or a list has the focus, ordinary keys belong to its Qt widget, which
      // does the editing or selecting.
      const bool edits = focused && (focused->Kind() == ControlKind::TextBox || RowOf(focused->Kind()).list);
      // Keys go down and come up as separate events, as the forms' KeyDown and KeyUp see them.
      if (code == VK_TAB || code == VK_RETURN || code == VK_ESCAPE) {
        // A held Return is swallowed after its first press, so that it does not press button after
        // button.
        if (code == VK_RETURN && key->isAutoRepeat()) return true;
        // Of the modifiers only Shift is passed with these three keys: Ctrl+Tab arrives as a plain
        // Tab.
        Guard([&] { toolkit->User().KeyDown(form, code, shift & kShiftMask); });
        return done(true);
      }
      if (edits || code == 0) return false;
      // A held space counts as one press. The other keys that get this far, such as the arrows, do
      // repeat as further KeyDown calls.
      if (key->isAutoRepeat() && code == VK_SPACE) return true;
      Guard([&] { toolkit->User().KeyDown(form, code, shift); });
      return done(true);
    }
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      const int code = VirtualKey(key->key());
      Control* focused = form.Loaded() ? form.ActiveControl() : nullptr;
      // The focus is read afresh, so if KeyDown moved it, the release is judged by the control
      // that has it now. Tab, Return and Escape go to the toolkit even from an editing control, as
      // on the press.
      const bool edits = focused && (focused->Kind() == ControlKind::TextBox || RowOf(focused->Kind()).list);
      const bool formKey = code == VK_TAB || code == VK_RETURN || code == VK_ESCAPE;
      if (code == 0 || (edits && !formKey)) return false;
      if (key->isAutoRepeat()) return true;  // a held key comes up once, when it is let go
      Guard([&] { toolkit->User().KeyUp(form, code, ShiftState(key->modifiers())); });
      return done(true);
    }
    case QEvent::Shortcut: {
      // A mnemonic (Alt and the underlined letter) presses its button.
      if (control && control->Kind() == ControlKind::CommandButton) {
        Guard([&] { toolkit->User().Click(*control); });
        return done(true);
      }
      // Any other shortcut is swallowed, so that Qt does not act on it by itself, as a group box
      // would by moving the focus.
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      // The bare surface of the form has no owner in OwnerOf, so its mouse events stay with Qt.
      if (!control) return false;
      auto* mouse = static_cast<QMouseEvent*>(event);
      QWidget* own = window->WidgetOf(control);
      if (!own) return false;
      // Lists handle the mouse in their Qt widget. A press first moves the form's focus to the
      // list, then goes on to the widget; done is called just to schedule the window's update, its
      // result is not needed.
      if (RowOf(control->Kind()).list) {
        if (type == QEvent::MouseButtonPress) {
          Guard([&] {
            if (toolkit->User().FormTakesInput(form) && control->ShownAndEnabled()) form.FocusControl(control);
          });
          done(false);
        }
        return false;
      }
      // The event may have hit a child of the control's widget, so the position is first brought
      // into that widget's coordinates.
      const QPointF at = widget->mapTo(own, mouse->position().toPoint());
      double x = std::floor(at.x()), y = std::floor(at.y());
      if (auto* pic = dynamic_cast<PictureBox*>(control)) {
        // A picture box measures from inside its two-pixel edge and in its own units. With 15
        // twips to a pixel and a unit of 15, pixel 12 of a bordered box gives (12 - 2) * 15 / 15 =
        // 10; a press on the left edge itself gives a negative x.
        const int edge = pic->Properties().borderStyle == kFixedSingle ? 2 : 0;
        x = (x - edge) * TwipsX() / pic->UnitX();
        y = (y - edge) * TwipsY() / pic->UnitY();
      } else {
        // Other controls measure from their own corner, but in the units of their container.
        x = x * TwipsX() / control->ContainerOf().UnitX();
        y = y * TwipsY() / control->ContainerOf().UnitY();
      }
      const int shift = ShiftState(mouse->modifiers());
      // Text boxes and buttons also need the event in Qt, to place the caret or to look pressed.
      // For the rest it ends here.
      const bool passOn = control->Kind() == ControlKind::TextBox || control->Kind() == ControlKind::CommandButton;
      if (type == QEvent::MouseMove) {
        const int buttons = MouseButtonsCode(mouse->buttons());
        if (buttons == 0) return false;
        Guard([&] { toolkit->User().MouseMove(*control, buttons, shift, x, y); });
        return done(!passOn);
      }
      const int button = MouseButtonCode(mouse->button());
      if (button == 0) return false;
      if (type == QEvent::MouseButtonRelease) {
        Guard([&] { toolkit->User().MouseUp(*control, button, shift, x, y); });
        if (control->Kind() == ControlKind::CommandButton) {
          // The click came from the toolkit; the button must not raise another.
          if (alive) static_cast<QPushButton*>(own)->setDown(false);
          // The press was passed on and made Qt show the button down. The release is kept from Qt,
          // so the button has to be raised by hand, which emits no click.
          return done(true);
        }
        return done(!passOn);
      }
      // A double click comes here as well, in place of its second press, so the forms see
      // MouseDown twice and MouseUp twice.
      Guard([&] { toolkit->User().MouseDown(*control, button, shift, x, y); });
      return done(!passOn);
    }
    default:
      return false;
  }
}

}  // namespace platform::toolkit::qt
