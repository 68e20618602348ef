// The widgets that draw the controls Qt has no widget of its own for, as the classic look draws them: picture
// boxes with their recorded drawing, images, shapes, lines, and frames with an etched edge.
#pragma once

#include "platform/toolkit/qt/QtInternals.h"

namespace platform::toolkit::qt {

// A picture box: its background, its picture and drawing, and a sunken edge when it has a border.
class PictureView : public QWidget {
 public:
  PictureView(QtBackend::Impl& impl, FormWindow& window, PictureBox& box, QWidget* parent)
      : QWidget(parent), impl_(impl), window_(window), box_(&box) {}
  QColor back;
  bool border = false;
  const QImage* picture = nullptr;
  // The drawing inside the border, painted up to the box's last op.
  const QImage* Settle();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QtBackend::Impl& impl_;
  FormWindow& window_;
  PictureBox* box_;
  Canvas canvas_;
};

class ImageView : public QWidget {
 public:
  using QWidget::QWidget;
  const QImage* picture = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!picture) return;
    QPainter p(this);
    p.drawImage(0, 0, *picture);
  }
};

class ShapeView : public QWidget {
 public:
  using QWidget::QWidget;
  QColor border, fill;
  int borderWidth = 1;
  bool filled = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect();
    if (filled) p.fillRect(r, fill);
    const int bw = std::min({borderWidth, r.width() / 2 + 1, r.height() / 2 + 1});
    if (bw <= 0) return;
    // The border lies inside the shape's bounds.
    p.fillRect(QRect(r.left(), r.top(), r.width(), bw), border);
    p.fillRect(QRect(r.left(), r.bottom() - bw + 1, r.width(), bw), border);
    p.fillRect(QRect(r.left(), r.top(), bw, r.height()), border);
    p.fillRect(QRect(r.right() - bw + 1, r.top(), bw, r.height()), border);
  }
};

// A frame as the classic look draws it: an etched rectangle (shadow, with highlight one pixel below and right)
// whose top runs through the middle of the caption, the caption on the window's background. The group box
// underneath keeps the caption's mnemonic.
class FrameView : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;
  QColor back, fore;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, back);
    const QFontMetrics fm(font());
    const int top = fm.height() / 2;
    const QPalette& pal = QGuiApplication::palette();
    p.setPen(ToQColor(kButtonShadow, pal));
    p.drawRect(QRect(r.left(), r.top() + top, r.width() - 2, r.height() - top - 2));
    p.setPen(ToQColor(k3DHighlight, pal));
    p.drawRect(QRect(r.left() + 1, r.top() + top + 1, r.width() - 2, r.height() - top - 2));
    if (title().isEmpty()) return;
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextSingleLine;
    const QRect text = fm.boundingRect(QRect(8, 0, std::max(0, r.width() - 10), fm.height()), flags, title());
    p.fillRect(text.adjusted(-2, 0, 2, 0), back);
    p.setPen(isEnabled() ? fore : ToQColor(kButtonShadow, pal));
    p.drawText(text, flags, title());
  }
};

class LineView : public QWidget {
 public:
  explicit LineView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  QPoint from, to;
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(color, 0));
    p.drawLine(from, to);
  }
};

}  // namespace platform::toolkit::qt
