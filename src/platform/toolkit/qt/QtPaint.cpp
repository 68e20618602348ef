/*
 * Turns the forms' colours, font names and recorded drawing operations into Qt's, and keeps each
 * surface's drawing as an image. Canvas::Render decides whether that image can be kept, must be
 * started afresh or has to be laid over a new backdrop, then passes the operations not yet painted
 * to Draw in their order. Draw takes its raster mode from CompositionFor, its colours from
 * ToQColor and its fonts from FontFaces. The order matters because many modes combine with the
 * pixels already there, so painting an operation twice would change the result.
 */
#include "platform/toolkit/qt/QtPaint.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "platform/base/Text.h"

namespace platform::toolkit::qt {
namespace {

// An opaque image filled with the back colour, with the picture unscaled at the top-left corner
// and cut off at the image's size.
QImage Backdrop(QSize size, QColor back, const QImage* picture) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(back);
  if (picture) {
    QPainter p(&image);
    p.drawImage(0, 0, *picture);
  }
  return image;
}

QPoint ToPixels(double x, double y, Canvas::Scale s) { return {Px(x, s.twipsPerPixelX), Px(y, s.twipsPerPixelY)}; }

}  // namespace

// Rounds to the nearest pixel, halves away from zero: at 15 twips to a pixel, 100 twips are 7
// pixels and -22.5 are -2.
int Px(double twips, double twipsPerPixel) { return static_cast<int>(std::lround(twips / twipsPerPixel)); }

// For a system colour the low byte picks a palette role, so the forms follow the desktop's
// colours. Plain colours skip the switch.
QColor ToQColor(Color color, const QPalette& palette) {
  if (IsSystemColor(color)) {
    switch (color & 0xFF) {
      case 0x00:
        return palette.color(QPalette::Button);  // scroll bars
      case 0x04:
        return palette.color(QPalette::Window);  // menus
      case 0x05:
        return palette.color(QPalette::Base);  // window background
      case 0x06:
        return palette.color(QPalette::WindowText);  // window frame
      case 0x07:
        return palette.color(QPalette::WindowText);  // menu text
      case 0x08:
        return palette.color(QPalette::Text);  // window text
      case 0x09:
        return palette.color(QPalette::HighlightedText);  // caption text
      case 0x0D:
        return palette.color(QPalette::Highlight);
      case 0x0E:
        return palette.color(QPalette::HighlightedText);
      case 0x0F:
        return palette.color(QPalette::Button);  // button face
      case 0x10:
        return palette.color(QPalette::Dark);  // button shadow
      case 0x11:
        return palette.color(QPalette::Disabled, QPalette::Text);
      case 0x12:
        return palette.color(QPalette::ButtonText);
      case 0x14:
        return palette.color(QPalette::Light);  // 3D highlight
      case 0x15:
        return palette.color(QPalette::Shadow);  // 3D dark shadow
      case 0x16:
        return palette.color(QPalette::Midlight);  // 3D light
      case 0x17:
        return palette.color(QPalette::ToolTipText);
      case 0x18:
        return palette.color(QPalette::ToolTipBase);
      default:
        // An index without a palette role is resolved to a plain colour, which then goes through
        // the byte split below.
        color = ResolveSystemColor(color);
        break;
    }
  }
  // Red is in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

// Builds a list of candidates, the asked name first, then substitutes of the same style, then the
// sans faces, and takes the first that is installed.
QString FontFaces::FaceFor(const std::string& name) {
  if (auto it = faces_.find(name); it != faces_.end()) return it->second;
  static constexpr const char* kSans[] = {"Liberation Sans", "Arimo", "DejaVu Sans", "Noto Sans", "FreeSans"};
  static constexpr const char* kSerif[] = {"Liberation Serif", "Tinos", "DejaVu Serif", "Noto Serif", "FreeSerif"};
  static constexpr const char* kMono[] = {"Liberation Mono", "Cousine", "DejaVu Sans Mono", "Noto Sans Mono",
                                          "FreeMono"};
  std::vector<QString> candidates{QString::fromStdString(name)};
  auto add = [&](const auto& list) {
    for (const char* face : list) candidates.push_back(QString::fromLatin1(face));
  };
  // The test for "sans" keeps "MS Sans Serif" out of this branch; "MS Serif" enters it.
  if (text::FindNoCase(name, "serif") != std::string::npos && text::FindNoCase(name, "sans") == std::string::npos) {
    add(kSerif);
  } else if (text::FindNoCase(name, "times") != std::string::npos) {
    add(kSerif);
  } else if (text::FindNoCase(name, "courier") != std::string::npos ||
             text::FindNoCase(name, "fixed") != std::string::npos) {
    add(kMono);
  }
  // The sans faces close every list, so a name that matches no style still gets a substitute.
  add(kSans);
  const QStringList installed = QFontDatabase::families();
  // If no candidate is installed, the asked name stays and Qt picks a face for it.
  QString face = candidates.front();
  for (const QString& c : candidates) {
    if (installed.contains(c, Qt::CaseInsensitive)) {
      face = c;
      break;
    }
  }
  faces_.emplace(name, face);
  return face;
}

QFont FontFaces::Make(const Font& font) {
  QFont f(FaceFor(font.name));
  // A size of zero or less falls back to 8.25 points, since Qt refuses such sizes.
  f.setPointSizeF(font.size > 0 ? font.size : 8.25);
  f.setBold(font.bold);
  return f;
}

// When the result is false, mode is left untouched, so the caller must test the result before
// using it.
bool CompositionFor(int drawMode, QPainter::CompositionMode& mode) {
  switch (drawMode) {
    case 1:
      mode = QPainter::CompositionMode_Clear;
      return true;  // blackness
    case 2:
      mode = QPainter::RasterOp_NotSourceAndNotDestination;
      return true;  // not merge pen
    case 3:
      mode = QPainter::RasterOp_NotSourceAndDestination;
      return true;  // mask not pen
    case 4:
      mode = QPainter::RasterOp_NotSource;
      return true;  // not copy pen
    case 5:
      mode = QPainter::RasterOp_SourceAndNotDestination;
      return true;  // mask pen not
    case 6:
      mode = QPainter::RasterOp_NotDestination;
      return true;  // invert
    case 7:
      mode = QPainter::RasterOp_SourceXorDestination;
      return true;  // xor pen
    case 8:
      mode = QPainter::RasterOp_NotSourceOrNotDestination;
      return true;  // not mask pen
    case 9:
      mode = QPainter::RasterOp_SourceAndDestination;
      return true;  // mask pen
    case 10:
      mode = QPainter::RasterOp_NotSourceXorDestination;
      return true;  // not xor pen
    case 11:
      return false;  // no operation
    case 12:
      mode = QPainter::RasterOp_NotSourceOrDestination;
      return true;  // merge not pen
    case 14:
      mode = QPainter::RasterOp_SourceOrNotDestination;
      return true;  // merge pen not
    case 15:
      mode = QPainter::RasterOp_SourceOrDestination;
      return true;  // merge pen
    case 16:
      mode = QPainter::RasterOp_SetDestination;
      return true;  // whiteness
    // Mode 13 and any number outside 1 to 16 draw as a plain copy.
    default:
      mode = QPainter::CompositionMode_SourceOver;
      return true;  // copy pen
  }
}

void Canvas::Draw(QPainter& painter, const DrawOp& op, Scale scale, FontFaces& fonts, const QPalette& palette) {
  QPainter::CompositionMode mode;
  // Mode 11 ends here, before the still unset mode could reach the painter.
  if (!CompositionFor(op.drawMode, mode)) return;
  painter.setCompositionMode(mode);
  const QColor color = ToQColor(op.color, palette);
  const QPoint a = ToPixels(op.x1, op.y1, scale);
  const QPoint b = ToPixels(op.x2, op.y2, scale);
  // Boxes cover both corners, as the drawing method does.
  const QRect box = QRect(a, b).normalized();
  switch (op.kind) {
    case DrawOp::Kind::Line:
      // A pen of width 0 is one pixel wide whatever the painter's scale.
      painter.setPen(QPen(color, 0));
      painter.drawLine(a, b);
      break;
    case DrawOp::Kind::FilledBox:
      painter.fillRect(box, color);
      break;
    case DrawOp::Kind::Box:
      // The filling stays one pixel inside the border, so that an inverting mode does not touch
      // the border's pixels twice. A 4 by 5 box has a 2 by 3 inside; a box of two pixels or fewer
      // either way has none.
      if (op.fillStyle == kFSSolid && box.width() > 2 && box.height() > 2) {
        painter.fillRect(box.adjusted(1, 1, -1, -1), ToQColor(op.fillColor, palette));
      }
      painter.setPen(QPen(color, 0));
      painter.setBrush(Qt::NoBrush);
      // drawRect with a one-pixel pen covers one pixel more than the size it is given, so a
      // 4-pixel box is drawn with width 3.
      painter.drawRect(QRect(box.topLeft(), QSize(box.width() - 1, box.height() - 1)));
      break;
    case DrawOp::Kind::Text: {
      QFont font = fonts.Make(op.font);
      // Inverting modes must touch every pixel of a glyph once and fully.
      if (mode != QPainter::CompositionMode_SourceOver) font.setStyleStrategy(QFont::NoAntialias);
      painter.setFont(font);
      painter.setPen(color);
      const QFontMetricsF metrics(font);
      const QStringList lines = QString::fromStdString(op.text).split(QLatin1Char('\n'));
      double y = a.y();
      for (QString line : lines) {
        // Text split at line feeds may keep the carriage return of a CR LF pair, which must not be
        // drawn.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        // Qt places text by its baseline, while the operation's y is the top of the line, hence
        // the ascent.
        painter.drawText(QPointF(a.x(), y + metrics.ascent()), line);
        // Each line starts a whole number of pixels below the last: a spacing of 12.3 moves on by
        // 13.
        y += std::ceil(metrics.lineSpacing());
      }
      break;
    }
  }
}

// Brings the image up to the record's last operation. The returned reference is to the canvas's
// own image, which the next call may repaint or replace.
const QImage& Canvas::Render(const Record& record, QSize size, QColor back, const QImage* picture, Scale scale,
                             FontFaces& fonts, const QPalette& palette) {
  // A surface shrunk to nothing still gets one pixel, as a QPainter cannot paint on an empty
  // image.
  size = size.expandedTo(QSize(1, 1));
  // The cache key changes with the picture's contents, so a picture altered in place is noticed
  // too; 0 stands for no picture.
  const qint64 pictureKey = picture ? picture->cacheKey() : 0;
  const bool sameBackdrop = image_.size() == size && back == back_ && pictureKey == pictureKey_;
  if (!started_ || record.generation != generation_ || (!sameBackdrop && record.forgotten == 0)) {
    image_ = Backdrop(size, back, picture);
    started_ = true;
    generation_ = record.generation;
    // Counting from zero again makes the loop below replay every operation still recorded.
    painted_ = 0;
  } else if (!sameBackdrop) {
    // The painted count is kept here, because the old image already holds those operations and
    // only newer ones may follow.
    QImage next = Backdrop(size, back, picture);
    QPainter(&next).drawImage(0, 0, image_);
    image_ = std::move(next);
  }
  back_ = back;
  pictureKey_ = pictureKey;
  // Ops forgotten before this canvas saw them are gone; the surface forgets only after its backend has painted.
  const std::uint64_t end = record.forgotten + record.ops.size();
  if (painted_ < end) {
    // Operation numbers become indexes into ops. With 10 forgotten, 5 recorded and 12 painted, end
    // is 15 and painting starts at index 2. Taking the larger number keeps the unsigned
    // subtraction from wrapping when fewer were painted than forgotten.
    const std::uint64_t from = std::max(painted_, record.forgotten) - record.forgotten;
    QPainter p(&image_);
    for (std::size_t i = static_cast<std::size_t>(from); i < record.ops.size(); ++i) {
      Draw(p, record.ops[i], scale, fonts, palette);
    }
    painted_ = end;
  }
  return image_;
}

}  // namespace platform::toolkit::qt
