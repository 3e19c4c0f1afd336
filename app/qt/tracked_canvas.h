// A canvas that remembers whether anything was drawn since the window last
// looked, so the chart is repainted only when one of its pictures changed.
#pragma once
#include "chart/canvas.h"

namespace app {

class TrackedCanvas : public chart::Canvas {
 public:
  explicit TrackedCanvas(chart::Canvas& inner) : inner_(inner) {}
  // True once after something was drawn.
  bool takeChanged() {
    const bool c = changed_;
    changed_ = false;
    return c;
  }
  void SetPenColour(uint32_t rgb) override { inner_.SetPenColour(rgb); }
  void SetFontColour(uint32_t rgb) override { inner_.SetFontColour(rgb); }
  void SetBrushColour(uint32_t rgb) override { inner_.SetBrushColour(rgb); }
  void MoveTo(int x, int y) override { inner_.MoveTo(x, y); }
  void LineTo(int x, int y) override {
    inner_.LineTo(x, y);
    changed_ = true;
  }
  void TextOut(int x, int y, const std::string& text) override {
    inner_.TextOut(x, y, text);
    changed_ = true;
  }
  void FillRect(int left, int top, int right, int bottom) override {
    inner_.FillRect(left, top, right, bottom);
    changed_ = true;
  }

 private:
  chart::Canvas& inner_;
  bool changed_ = true;
};

}  // namespace app
