// chart::Canvas on Windows GDI: pictures held as 32-bit top-down DIB sections
// in memory device contexts, drawn with GDI pens, brushes and text. Pen width
// 1, GDI's own line rule (the end point is not painted), text with a font that
// is never anti-aliased, so every glyph pixel is the font colour and every
// other pixel of the text cell the brush colour.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "chart/canvas.h"
#include "platform/win32/gdi_handles.h"

namespace platform {

// 0xRRGGBB to GDI's COLORREF and back.
inline COLORREF ToColorRef(uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
inline uint32_t FromColorRef(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

// A picture in memory: a DIB section selected into its own memory DC.
class GdiBitmap {
 public:
  // Every pixel starts as `fill` (a whole 32-bit word: 0x00RRGGBB for a colour).
  GdiBitmap(int width, int height, uint32_t fill = 0xFFFFFF);
  GdiBitmap(const GdiBitmap&) = delete;
  GdiBitmap& operator=(const GdiBitmap&) = delete;

  bool valid() const { return dc_.get() != nullptr && bitmap_; }
  HDC dc() const { return dc_.get(); }
  HBITMAP bitmap() const { return bitmap_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // Pixel at (x, y) as 0xRRGGBB; rows run top to bottom. GDI is flushed first.
  uint32_t pixel(int x, int y) const;
  // The rows of 0x00RRGGBB words, top row first (after GdiFlush).
  const uint32_t* bits() const;
  uint32_t* bits();
  // Sets every pixel to the 32-bit word (the top byte included).
  void fill(uint32_t word);

 private:
  int width_, height_;
  MemoryDc dc_;
  GdiObject<HBITMAP> bitmap_;
  GdiSelection selection_;  // the bitmap in the DC; undone before the bitmap goes
  void* bits_ = nullptr;
};

// Creates a font of `px` pixels em height (a negative LOGFONT height) that is
// drawn without anti-aliasing (also without ClearType).
HFONT CreatePlainFont(const std::wstring& family, int px, bool bold = false);


class GdiCanvas : public chart::Canvas {
 public:
  // Draws on the DC of `target`, which must outlive the canvas. Without a
  // font, text uses the classic default: "MS Sans Serif" of 11 pixels.
  explicit GdiCanvas(GdiBitmap& target, HFONT font = nullptr);
  GdiCanvas(const GdiCanvas&) = delete;
  GdiCanvas& operator=(const GdiCanvas&) = delete;

  void SetPenColour(uint32_t rgb) override;
  void SetFontColour(uint32_t rgb) override { fontColour_ = rgb; }
  void SetBrushColour(uint32_t rgb) override;
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void PutText(int x, int y, const std::string& text) override;
  void FillRect(int left, int top, int right, int bottom) override;

  // The part of the picture drawn on since the last call (empty when nothing
  // was); after text, the whole picture.
  RECT takeChanged();

 private:
  void add(int left, int top, int right, int bottom);

  GdiBitmap& target_;
  GdiObject<HFONT> ownFont_;  // the default font, when none was given
  GdiObject<HPEN> pen_;
  GdiObject<HBRUSH> brush_;
  // Undone before the pen and the font go.
  GdiSelection penSelection_, fontSelection_;
  uint32_t penColour_ = 0x000000, fontColour_ = 0x000000, brushColour_ = 0xFFFFFF;
  int penX_ = 0, penY_ = 0;
  RECT changed_;
};

}  // namespace platform
