// The widgets behind the Qt backend's forms, for screenshots and for tests that operate the windows as a user
// does. Only code that may include Qt uses this header.
#pragma once

#include <QImage>
#include <QWidget>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/qt/QtBackend.h"

namespace platform::toolkit::qt {

// Brings the form's window up to date with the form now (it is otherwise updated when events are processed).
void SyncNow(QtBackend& backend, Form& form);
// The form's top-level window, nullptr while the form is not loaded.
QWidget* WindowOf(QtBackend& backend, const Form& form);
// The control's widget, nullptr when its form has no window or the control none yet.
QWidget* WidgetOf(QtBackend& backend, const Control& control);
// The window's client area as drawn now, widgets included.
QImage Snapshot(QtBackend& backend, Form& form);

}  // namespace platform::toolkit::qt
