#include "platform/qt/qpainter_canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace platform {

namespace {

QColor ToQColor(uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | (rgb & 0xFFFFFFu))); }

void BeginPlain(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
}

// The font as the canvas draws with it: glyphs rendered in one colour, without
// the grey edge pixels of anti-aliasing. QPainter's TextAntialiasing hint alone
// does not do it: the font engine takes fontconfig's antialias setting unless
// the font itself asks for none.
QFont Aliased(QFont font) {
  font.setStyleStrategy(static_cast<QFont::StyleStrategy>((font.styleStrategy() & ~QFont::PreferAntialias) |
                                                          QFont::NoAntialias));
  return font;
}

// Clips the segment to a box a little larger than the image (Liang-Barsky),
// so that far-away coordinates never reach the rasteriser. Returns false when
// nothing of it is near the image.
bool ClipToBox(double& x0, double& y0, double& x1, double& y1, double w, double h) {
  const double minX = -2, minY = -2, maxX = w + 2, maxY = h + 2;
  double t0 = 0, t1 = 1;
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - minX, maxX - x0, y0 - minY, maxY - y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  const double ox = x0, oy = y0;
  x0 = ox + t0 * dx;
  y0 = oy + t0 * dy;
  x1 = ox + t1 * dx;
  y1 = oy + t1 * dy;
  return true;
}

}  // namespace

QPainterCanvas::QPainterCanvas(QImage& image, const QFont& font) : image_(image), font_(Aliased(font)) {}

QFont QPainterCanvas::DefaultFont() {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(11);
  return f;
}

void QPainterCanvas::MoveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void QPainterCanvas::LineTo(int x, int y) {
  double fx0 = penX_, fy0 = penY_, fx1 = x, fy1 = y;
  penX_ = x;
  penY_ = y;
  // A line to the pen position itself paints nothing.
  if (fx0 == fx1 && fy0 == fy1) return;
  const int w = image_.width(), h = image_.height();
  // Far-away ends are first brought onto a box just outside the image; an end
  // on that box is off the image, so whether it is painted does not matter.
  constexpr double kFar = 1 << 16;
  if (std::max({std::abs(fx0), std::abs(fy0), std::abs(fx1), std::abs(fy1)}) > kFar) {
    if (!ClipToBox(fx0, fy0, fx1, fy1, w, h)) return;
  }
  const int64_t x0 = std::llround(fx0), y0 = std::llround(fy0), x1 = std::llround(fx1),
                y1 = std::llround(fy1);

  // Bresenham from the start up to, not including, the end point. QPainter's
  // own aliased lines leave out whichever end lies further right or down, not
  // the end the line runs to, so the pixels are chosen here.
  QVector<QPoint> points;
  const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
  const int64_t dy = y1 > y0 ? y0 - y1 : y1 - y0;  // negative
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy, px = x0, py = y0;
  while (px != x1 || py != y1) {
    if (px >= 0 && py >= 0 && px < w && py < h)
      points.append(QPoint(static_cast<int>(px), static_cast<int>(py)));
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      px += sx;
    }
    if (e2 <= dx) {
      err += dx;
      py += sy;
    }
  }
  if (points.isEmpty()) return;

  QPainter painter(&image_);
  BeginPlain(painter);
  QPen pen(ToQColor(pen_));
  pen.setWidth(1);
  painter.setPen(pen);
  painter.drawPoints(points.constData(), static_cast<int>(points.size()));
}

void QPainterCanvas::PutText(int x, int y, const std::string& text) {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetrics fm(font_);
  const QRect cell(x, y, fm.horizontalAdvance(s), fm.height());
  QPainter painter(&image_);
  BeginPlain(painter);
  painter.fillRect(cell, ToQColor(brush_));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setFont(font_);
  painter.setPen(ToQColor(fontColour_));
  painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, s);
}

void QPainterCanvas::FillRect(int left, int top, int right, int bottom) {
  // Bring the rectangle onto the image first; the corners may lie anywhere.
  const int l = std::clamp(left, -1, image_.width() + 1);
  const int t = std::clamp(top, -1, image_.height() + 1);
  const int r = std::clamp(right, -1, image_.width() + 1);
  const int b = std::clamp(bottom, -1, image_.height() + 1);
  if (r <= l || b <= t) return;
  QPainter painter(&image_);
  BeginPlain(painter);
  painter.fillRect(QRect(l, t, r - l, b - t), ToQColor(brush_));
}

}  // namespace platform
