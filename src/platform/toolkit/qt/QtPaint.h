// Colours, fonts and recorded drawing as Qt paints them.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// The picture of a surface: its background, its picture and its recorded drawing. It is painted incrementally:
// the canvas remembers the generation and the number of the ops it has painted, and paints only newer ones; a new
// generation (a Cls, or a new back colour, which erases the drawing) paints afresh.
//
// A new size or picture also paints afresh while the surface still records every op of the generation. Once it
// has forgotten some, this image is the only copy of them, so it is kept: laid at the top-left corner over the new
// backdrop, which shows only beyond it until the next Cls. Forms here are fixed-size dialogs, so that happens only
// to a program that resizes a picture box or gives it a picture after drawing on it.
class Canvas {
 public:
  struct Scale {
    double twipsPerPixelX = 15;
    double twipsPerPixelY = 15;
  };
  // A generation of a surface's drawing: ops[i] is its op number forgotten + i.
  struct Record {
    const std::vector<DrawOp>& ops;
    std::uint64_t generation = 0;
    std::uint64_t forgotten = 0;
  };
  static Record RecordOf(const Surface& surface) {
    return {surface.Drawing(), surface.DrawingGeneration(), surface.ForgottenOps()};
  }

  const QImage& Render(const Record& record, QSize size, QColor back, const QImage* picture, Scale scale,
                       FontFaces& fonts, const QPalette& palette);

 private:
  void Draw(QPainter& painter, const DrawOp& op, Scale scale, FontFaces& fonts, const QPalette& palette);
  QImage image_;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t painted_ = 0;  // ops of the generation painted
  QColor back_;
  qint64 pictureKey_ = 0;
};

// The painter's composition for a drawing mode (1 .. 16); false for the mode that draws nothing (11).
bool CompositionFor(int drawMode, QPainter::CompositionMode& mode);

}  // namespace platform::toolkit::qt
