// Colours, fonts and recorded drawing as Qt paints them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QPainter>

#include "platform/toolkit/Controls.h"

namespace platform::toolkit::qt {

// An OLE colour; system colours (0x800000nn) are taken from the palette.
QColor ToQColor(Color color, const QPalette& palette);

// The installed face nearest to a font name of the Windows world ("MS Sans Serif" becomes Liberation Sans or
// DejaVu Sans, whichever is installed). Answers are kept: the font database does not change while running.
class FontFaces {
 public:
  QString FaceFor(const std::string& name);
  QFont Make(const Font& font);

 private:
  std::map<std::string, QString> faces_;
};

// Twips to whole pixels.
int Px(double twips, double twipsPerPixel);

// The picture of a surface: its background, its picture and its recorded drawing. Drawing appended since the
// last render is painted onto what is there; anything else (a Cls, a new size or background) paints afresh.
class Canvas {
 public:
  struct Scale {
    double twipsPerPixelX = 15;
    double twipsPerPixelY = 15;
  };
  const QImage& Render(const std::vector<DrawOp>& drawing, QSize size, QColor back, const QImage* picture,
                       Scale scale, FontFaces& fonts, const QPalette& palette);

 private:
  void Draw(QPainter& painter, const DrawOp& op, Scale scale, FontFaces& fonts, const QPalette& palette);
  QImage image_;
  std::vector<DrawOp> done_;
  QColor back_;
  qint64 pictureKey_ = 0;
};

// The painter's composition for a drawing mode (1 .. 16); false for the mode that draws nothing (11).
bool CompositionFor(int drawMode, QPainter::CompositionMode& mode);

}  // namespace platform::toolkit::qt
