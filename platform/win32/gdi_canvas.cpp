/*
 * Draws lines, text and filled boxes through GDI into a bitmap whose pixels the program can also
 * read and write directly. GDI may batch its drawing, so access to the pixels flushes it first.
 * The canvas keeps its own pen position and colours, and gathers the area touched in changed_,
 * which takeChanged() hands over and empties. Pens and fonts stay selected in the bitmap's DC, so
 * replacing one means selecting the new before deleting the old.
 */
#include "platform/win32/gdi_canvas.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/win32/text.h"

namespace platform {

// ---------------------------------------------------------------- bitmap

GdiBitmap::GdiBitmap(int width, int height, uint32_t fill)
    : width_(width), height_(height), selection_(dc_.get()) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  if (!dc_.get()) return;
  bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits_, nullptr, 0));
  if (!bitmap_) {
    bits_ = nullptr;
    return;
  }
  // Selecting the section makes drawing on the DC land in bits_. It has to come after the creation
  // check, as the early returns leave bits_ null and the pixel methods test for that.
  selection_.select(bitmap_.get());
  this->fill(fill);
}

// The flush covers only drawing done before this call; after more GDI drawing, call it again
// before reading.
const uint32_t* GdiBitmap::bits() const {
  GdiFlush();
  return static_cast<const uint32_t*>(bits_);
}

uint32_t* GdiBitmap::bits() {
  GdiFlush();
  return static_cast<uint32_t*>(bits_);
}

// Outside the picture, or without a bitmap, the result is 0, the same as a black pixel. The mask
// drops the unused top byte.
uint32_t GdiBitmap::pixel(int x, int y) const {
  if (!bits_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return bits()[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] &
         0xFFFFFFu;
}

void GdiBitmap::fill(uint32_t word) {
  if (!bits_) return;
  uint32_t* p = bits();
  // Rows of 32-bit pixels need no padding, so the picture is one unbroken run of width times
  // height words.
  std::fill(p, p + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), word);
}

// ---------------------------------------------------------------- text helpers

HFONT CreatePlainFont(const std::wstring& family, int px, bool bold) {
  return CreateFontW(-px, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     family.c_str());
}

// ---------------------------------------------------------------- canvas

namespace {
// Quartered limits keep right minus left within an int: 536870911 + 536870912 is 1073741823.
constexpr RECT kWhole{INT_MIN / 4, INT_MIN / 4, INT_MAX / 4, INT_MAX / 4};
constexpr RECT kEmpty{0, 0, 0, 0};
// Far-away coordinates are brought near the picture before GDI sees them
// (GDI works in 27-bit coordinates on some systems).
constexpr int kFar = 1 << 20;
}  // namespace

// changed_ starts as the whole picture, so the first takeChanged() reports everything, even before
// any drawing.
GdiCanvas::GdiCanvas(GdiBitmap& target, HFONT font)
    : target_(target), penSelection_(target.dc()), fontSelection_(target.dc()), changed_(kWhole) {
  if (!font) {
    ownFont_.reset(CreatePlainFont(L"MS Sans Serif", 11));
    font = ownFont_.get();
  }
  HDC dc = target_.dc();
  fontSelection_.select(font);
  SetBkMode(dc, OPAQUE);
  SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
  // pen_ and brush_ are still null here, so these calls create the objects although the colours
  // equal the stored defaults.
  SetPenColour(penColour_);
  SetBrushColour(brushColour_);
  MoveToEx(dc, 0, 0, nullptr);
}

void GdiCanvas::SetPenColour(uint32_t rgb) {
  if (pen_ && rgb == penColour_) return;
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, ToColorRef(rgb)));
  // A pen that could not be selected is deleted here; the one before stays.
  if (!pen || !penSelection_.select(pen.get())) return;
  // Stored only after success: after a failure, asking for the same new colour tries again.
  penColour_ = rgb;
  pen_ = std::move(pen);  // the pen before is no longer selected: deleted
}

void GdiCanvas::SetBrushColour(uint32_t rgb) {
  if (brush_ && rgb == brushColour_) return;
  brushColour_ = rgb;
  // The brush is never selected into the DC, only passed to FillRect, so the old one can be
  // deleted at once. The colour also serves as the text background.
  brush_.reset(CreateSolidBrush(ToColorRef(rgb)));
}

void GdiCanvas::MoveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void GdiCanvas::LineTo(int x, int y) {
  const int x0 = penX_, y0 = penY_;
  // The position moves to the requested end even when the line is clipped or not drawn, so the
  // next segment starts from the true point.
  penX_ = x;
  penY_ = y;
  if (x0 == x && y0 == y) return;
  if (std::max({std::abs(x0), std::abs(y0), std::abs(x), std::abs(y)}) > kFar) {
    // Only a part of such a line can be on the picture: clip it to a box a
    // little larger than the picture first, in floating point.
    double fx0 = x0, fy0 = y0, fx1 = x, fy1 = y, t0 = 0, t1 = 1;
    const double dx = fx1 - fx0, dy = fy1 - fy0;
    // Each side of the box from -2 to size + 2 limits the fraction t of the line: negative p
    // raises the start t0, positive p lowers the end t1. On a picture 100 wide and 50 high, a line
    // from (0, 10) to (2097152, 10) gets t1 = 102 / 2097152 and ends at x = 102.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {fx0 + 2, target_.width() + 2 - fx0, fy0 + 2, target_.height() + 2 - fy0};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        // The line runs parallel to this side; a negative q puts it wholly outside.
        if (q[i] < 0) return;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0)
        t0 = std::max(t0, t);
      else
        t1 = std::min(t1, t);
      if (t0 > t1) return;
    }
    const int cx0 = static_cast<int>(fx0 + t0 * dx), cy0 = static_cast<int>(fy0 + t0 * dy);
    const int cx1 = static_cast<int>(fx0 + t1 * dx), cy1 = static_cast<int>(fy0 + t1 * dy);
    MoveToEx(target_.dc(), cx0, cy0, nullptr);
    ::LineTo(target_.dc(), cx1, cy1);
    add(std::min(cx0, cx1), std::min(cy0, cy1), std::max(cx0, cx1) + 1, std::max(cy0, cy1) + 1);
    return;
  }
  MoveToEx(target_.dc(), x0, y0, nullptr);
  ::LineTo(target_.dc(), x, y);
  // Right and bottom are exclusive, hence the + 1: a line from (2, 3) to (10, 3) marks 2, 3, 11,
  // 4. Without it a level line would give an empty rectangle.
  add(std::min(x0, x), std::min(y0, y), std::max(x0, x) + 1, std::max(y0, y) + 1);
}

void GdiCanvas::PutText(int x, int y, const std::string& text) {
  HDC dc = target_.dc();
  const std::wstring w = win32::WideFromUtf8(text);
  SetTextColor(dc, ToColorRef(fontColour_));
  SetBkColor(dc, ToColorRef(brushColour_));
  SetBkMode(dc, OPAQUE);
  ::TextOutW(dc, x, y, w.c_str(), static_cast<int>(w.size()));
  // The text's extent is not measured, so the whole picture counts as changed.
  changed_ = kWhole;
}

void GdiCanvas::FillRect(int left, int top, int right, int bottom) {
  // Clamping keeps huge coordinates away from GDI. On a width of 100, left 200 and right 300 both
  // become 101, and the empty box is skipped below.
  const RECT r{std::clamp(left, -1, target_.width() + 1), std::clamp(top, -1, target_.height() + 1),
               std::clamp(right, -1, target_.width() + 1), std::clamp(bottom, -1, target_.height() + 1)};
  if (r.right <= r.left || r.bottom <= r.top) return;
  ::FillRect(target_.dc(), &r, brush_.get());
  add(r.left, r.top, r.right, r.bottom);
}

void GdiCanvas::add(int left, int top, int right, int bottom) {
  const RECT r{left, top, right, bottom};
  if (IsRectEmpty(&changed_)) {
    changed_ = r;
  } else {
    RECT u;
    UnionRect(&u, &changed_, &r);
    changed_ = u;
  }
}

RECT GdiCanvas::takeChanged() {
  // Flushed so that the pixels of the reported area are complete when the caller reads them.
  GdiFlush();
  const RECT r = changed_;
  changed_ = kEmpty;
  return r;
}

}  // namespace platform
