// What the Qt backend does for each kind of control, as one table: the widget a control of the kind is shown by,
// how that widget is brought up to date with the control, and the kind's place in the window (graphical controls
// lie beneath windowed ones; list controls take their own keys). Adding a kind of control adds a row.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

#include "platform/toolkit/qt/QtInternals.h"

namespace platform::toolkit::qt {

// A control's widget is being brought up to date; geometry, font and enabled state are already done.
struct ControlUpdate {
  QtBackend::Impl& impl;
  Control& control;
  View& view;
  QWidget& widget;
  QColor back, fore;
  const QPalette& system;
  double twipsPerPixelX, twipsPerPixelY;
  int offset;  // pixels from the container's edge to its client area
};

struct ControlKindRow {
  ControlKind kind;
  // Makes the widget of a control of this kind, a child of parent, wired to the toolkit's UserInput.
  QWidget* (*make)(QtBackend::Impl& impl, FormWindow& window, Control& control, QWidget* parent);
  // Brings the widget up to date with the control.
  void (*apply)(const ControlUpdate& update);
  bool placesItself;  // apply sets the geometry (a line is placed by its end points)
  bool graphical;     // drawn on its container, beneath every windowed control
  bool list;          // keys and mouse buttons go to the widget's own list handling
};

// The row of a kind; every kind has one.
const ControlKindRow& RowOf(ControlKind kind);

}  // namespace platform::toolkit::qt
