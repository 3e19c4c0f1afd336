// The drawing surface the chart paints on: the few operations of a classic
// GDI-style canvas that the chart needs. Colours are 0xRRGGBB
// (platform::colour). Pen width is always 1 and nothing is anti-aliased.
//
// RecordingCanvas, the fake for tests, records every operation in order.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace chart {

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void SetPenColour(uint32_t rgb) = 0;
  virtual void SetFontColour(uint32_t rgb) = 0;
  // The brush is always solid; it fills rectangles and the cells behind text.
  virtual void SetBrushColour(uint32_t rgb) = 0;

  // Moves the pen position without painting.
  virtual void MoveTo(int x, int y) = 0;
  // Draws from the pen position to (x, y) with the pen colour; the end point
  // itself is not painted. The pen position moves to (x, y).
  virtual void LineTo(int x, int y) = 0;
  // Text in the font colour, its top-left corner at (x, y), its cell filled
  // with the brush colour.
  virtual void PutText(int x, int y, const std::string& text) = 0;
  // Fills the rectangle with the brush colour; right and bottom are exclusive.
  virtual void FillRect(int left, int top, int right, int bottom) = 0;
};

// Records what is drawn, in order, with the colours in effect at the time.
class RecordingCanvas : public Canvas {
 public:
  enum class OpKind { PenColour, FontColour, BrushColour, MoveTo, LineTo, PutText, FillRect };

  struct Op {
    OpKind kind;
    int x = 0, y = 0;     // MoveTo/LineTo/PutText point; FillRect left, top
    int x2 = 0, y2 = 0;   // FillRect right, bottom
    uint32_t colour = 0;  // colour set, or the colour the operation draws with
    std::string text;
    bool operator==(const Op&) const = default;
  };

  // A line drawn with LineTo, from the pen position before it.
  struct Line {
    int x0, y0, x1, y1;
    uint32_t colour;
    bool operator==(const Line&) const = default;
  };
  struct Text {
    int x, y;
    std::string text;
    uint32_t colour;  // font colour
    uint32_t brush;   // brush colour of the text cell
    bool operator==(const Text&) const = default;
  };
  struct Fill {
    int left, top, right, bottom;
    uint32_t colour;
    bool operator==(const Fill&) const = default;
  };

  void SetPenColour(uint32_t rgb) override {
    pen_ = rgb;
    ops_.push_back({OpKind::PenColour, 0, 0, 0, 0, rgb, {}});
  }
  void SetFontColour(uint32_t rgb) override {
    font_ = rgb;
    ops_.push_back({OpKind::FontColour, 0, 0, 0, 0, rgb, {}});
  }
  void SetBrushColour(uint32_t rgb) override {
    brush_ = rgb;
    ops_.push_back({OpKind::BrushColour, 0, 0, 0, 0, rgb, {}});
  }
  void MoveTo(int x, int y) override {
    penX_ = x;
    penY_ = y;
    ops_.push_back({OpKind::MoveTo, x, y, 0, 0, 0, {}});
  }
  void LineTo(int x, int y) override {
    lines_.push_back({penX_, penY_, x, y, pen_});
    penX_ = x;
    penY_ = y;
    ops_.push_back({OpKind::LineTo, x, y, 0, 0, pen_, {}});
  }
  void PutText(int x, int y, const std::string& text) override {
    texts_.push_back({x, y, text, font_, brush_});
    ops_.push_back({OpKind::PutText, x, y, 0, 0, font_, text});
  }
  void FillRect(int left, int top, int right, int bottom) override {
    fills_.push_back({left, top, right, bottom, brush_});
    ops_.push_back({OpKind::FillRect, left, top, right, bottom, brush_, {}});
  }

  const std::vector<Op>& ops() const { return ops_; }
  const std::vector<Line>& lines() const { return lines_; }
  const std::vector<Text>& texts() const { return texts_; }
  const std::vector<Fill>& fills() const { return fills_; }
  uint32_t penColour() const { return pen_; }
  uint32_t fontColour() const { return font_; }
  uint32_t brushColour() const { return brush_; }
  std::pair<int, int> penPosition() const { return {penX_, penY_}; }

  // Forgets the recorded operations; colours and pen position stay.
  void clearRecord() {
    ops_.clear();
    lines_.clear();
    texts_.clear();
    fills_.clear();
  }

 private:
  std::vector<Op> ops_;
  std::vector<Line> lines_;
  std::vector<Text> texts_;
  std::vector<Fill> fills_;
  uint32_t pen_ = 0x000000, font_ = 0x000000, brush_ = 0xFFFFFF;
  int penX_ = 0, penY_ = 0;
};

}  // namespace chart
