// chart::Canvas on a QImage through QPainter, with the pixel rules of a
// classic GDI canvas: pen width 1, no anti-aliasing (text included: glyphs are
// whole pixels of the font colour), a line leaves its end point unpainted,
// rectangles exclude their right and bottom edges, text sits with its top-left
// corner on the point over a cell of the brush colour.
//
// The canvas paints on an image it is given and does not own; the image must
// outlive the canvas. Every operation opens and closes its own painter, so
// the owner may copy or show the image at any time between operations.
#pragma once
#include <QFont>
#include <QImage>
#include <cstdint>
#include <string>

#include "chart/canvas.h"

namespace platform {

class QPainterCanvas : public chart::Canvas {
 public:
  explicit QPainterCanvas(QImage& image, const QFont& font = DefaultFont());

  // The font text is drawn with unless another is given: a plain sans-serif
  // of 11 pixels, the size of the classic default dialog font.
  static QFont DefaultFont();

  void SetPenColour(uint32_t rgb) override { pen_ = rgb; }
  void SetFontColour(uint32_t rgb) override { fontColour_ = rgb; }
  void SetBrushColour(uint32_t rgb) override { brush_ = rgb; }
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void PutText(int x, int y, const std::string& text) override;
  void FillRect(int left, int top, int right, int bottom) override;

  QImage& image() { return image_; }

 private:
  QImage& image_;
  QFont font_;
  uint32_t pen_ = 0x000000;
  uint32_t fontColour_ = 0x000000;
  uint32_t brush_ = 0xFFFFFF;
  int penX_ = 0, penY_ = 0;
};

}  // namespace platform
