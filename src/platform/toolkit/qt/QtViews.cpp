/*
 * Paints picture boxes and brings the drawings of a form and its picture boxes up to date, on a
 * paint event or on request, through the same Settle calls, so a hidden box's image can be current
 * too.
 */
#include "platform/toolkit/qt/QtViews.h"

namespace platform::toolkit::qt {

namespace {

// Draws two one-pixel rings, dark at the top and left, light at the bottom and right; the light
// lines also take the shared corners.
void DrawSunkenEdge(QPainter& p, QRect r, const QPalette& pal) {
  const QColor shadow = ToQColor(kButtonShadow, pal), dark = ToQColor(k3DDKShadow, pal);
  const QColor light = ToQColor(k3DHighlight, pal), face = ToQColor(kButtonFace, pal);
  const int l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
  p.setPen(shadow);
  p.drawLine(l, t, rr - 1, t);
  p.drawLine(l, t, l, b - 1);
  p.setPen(dark);
  p.drawLine(l + 1, t + 1, rr - 2, t + 1);
  p.drawLine(l + 1, t + 1, l + 1, b - 2);
  p.setPen(light);
  p.drawLine(l, b, rr, b);
  p.drawLine(rr, t, rr, b);
  p.setPen(face);
  p.drawLine(l + 1, b - 1, rr - 1, b - 1);
  p.drawLine(rr - 1, t + 1, rr - 1, b - 1);
}

}  // namespace

void FormWindow::Settle() {
  SettleOwn();
  for (auto& [c, v] : views) {
    // The kind is tested first because the cast relies on it.
    if (v.kind == ControlKind::PictureBox && v.widget) static_cast<PictureView*>(v.widget.data())->Settle();
  }
}

const QImage* PictureView::Settle() {
  // The window may outlast the box, so the pointer is looked up before it is used.
  if (!window_.Live(box_)) return nullptr;
  const int edge = border ? 2 : 0;
  const QSize inner = size() - QSize(2 * edge, 2 * edge);
  return &canvas_.Render(Canvas::RecordOf(*box_), inner, back, picture, impl_.Scale(), impl_.fonts,
                         QGuiApplication::palette());
}

void PictureView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), back);
  const int edge = border ? 2 : 0;
  if (const QImage* img = Settle()) p.drawImage(edge, edge, *img);
  if (border) DrawSunkenEdge(p, rect(), QGuiApplication::palette());
}

}  // namespace platform::toolkit::qt
