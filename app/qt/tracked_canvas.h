// A canvas that remembers where it was drawn on since the window last looked,
// so the window repaints only the part of a picture that changed.
#pragma once
#include <QRect>
#include <algorithm>
#include <climits>

#include "chart/canvas.h"

namespace app {

class TrackedCanvas : public chart::Canvas {
 public:
  explicit TrackedCanvas(chart::Canvas& inner) : inner_(inner) {}
  // The part of the picture drawn on since the last call, in the picture's
  // coordinates; empty when nothing was drawn. Text covers an extent the
  // canvas does not know: after text the whole picture counts as changed.
  QRect takeChanged() {
    const QRect r = changed_;
    changed_ = QRect();
    return r;
  }
  void SetPenColour(uint32_t rgb) override { inner_.SetPenColour(rgb); }
  void SetFontColour(uint32_t rgb) override { inner_.SetFontColour(rgb); }
  void SetBrushColour(uint32_t rgb) override { inner_.SetBrushColour(rgb); }
  void MoveTo(int x, int y) override {
    inner_.MoveTo(x, y);
    penX_ = x;
    penY_ = y;
  }
  void LineTo(int x, int y) override {
    inner_.LineTo(x, y);
    // Pen width 1: the pixels lie within the box of the two ends.
    add(QRect(QPoint(std::min(penX_, x), std::min(penY_, y)), QPoint(std::max(penX_, x), std::max(penY_, y))));
    penX_ = x;
    penY_ = y;
  }
  void PutText(int x, int y, const std::string& text) override {
    inner_.PutText(x, y, text);
    changed_ = kWhole;
  }
  void FillRect(int left, int top, int right, int bottom) override {
    inner_.FillRect(left, top, right, bottom);
    add(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
  }

 private:
  static constexpr QRect kWhole{QPoint(INT_MIN / 4, INT_MIN / 4), QPoint(INT_MAX / 4, INT_MAX / 4)};
  void add(const QRect& r) {
    if (r.isValid()) changed_ = changed_.united(r);
  }

  chart::Canvas& inner_;
  QRect changed_ = kWhole;  // a new canvas is shown whole
  int penX_ = 0, penY_ = 0;
};

}  // namespace app
