// The GDI canvas pixel by pixel: lines in the pen colour only and without
// their end point, text in the font and brush colours only (no anti-aliased
// edge pixels), rectangles without their right and bottom edges; and PNG
// pictures through WIC.
#include <gtest/gtest.h>

#include <objbase.h>

#include <fstream>
#include <iterator>
#include <set>

#include "chart/chart.h"
#include "platform/control.h"
#include "platform/win32/gdi_canvas.h"
#include "platform/win32/text.h"
#include "platform/win32/wic_image.h"
#include "units/units.h"

namespace {

// The pictures go through COM.
class ComEnvironment : public ::testing::Environment {
 public:
  // WIC objects are COM objects, so the thread must have entered COM before the first picture is
  // encoded or decoded; gtest runs this ahead of the first test and TearDown after the last.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }
};
::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

using platform::GdiBitmap;
using platform::GdiCanvas;
namespace colour = platform::colour;

constexpr uint32_t kBlack = 0x000000;

// Colours found in a rectangle of the picture.
std::set<uint32_t> ColoursIn(const GdiBitmap& b, int left, int top, int right, int bottom) {
  // right and bottom are exclusive, as in a Win32 RECT. Comparing the whole set tells two things
  // at once: no stray colour is there, and the expected ones are.
  std::set<uint32_t> found;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) found.insert(b.pixel(x, y));
  return found;
}

TEST(GdiCanvas, LinesPaintEveryPixelButTheEndInThePenColourOnly) {
  // The cases run right, left, down and along two slants, because the unpainted point is the one
  // given to LineTo, not the right-hand one: the second line starts at x = 30 and leaves out x =
  // 2.
  struct Case {
    int x0, y0, x1, y1;
  } cases[] = {{2, 5, 30, 5}, {30, 8, 2, 8}, {10, 2, 10, 40}, {3, 3, 40, 17}, {40, 30, 5, 44}};
  for (const Case& c : cases) {
    GdiBitmap picture(50, 50, colour::White);
    GdiCanvas canvas(picture);
    canvas.SetPenColour(colour::Yellow);
    canvas.MoveTo(c.x0, c.y0);
    canvas.LineTo(c.x1, c.y1);
    SCOPED_TRACE(testing::Message() << "line " << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1);
    EXPECT_EQ(picture.pixel(c.x0, c.y0), colour::Yellow);
    EXPECT_EQ(picture.pixel(c.x1, c.y1), colour::White) << "the end point is not painted";
    EXPECT_EQ(ColoursIn(picture, 0, 0, 50, 50), (std::set<uint32_t>{colour::White, colour::Yellow}));
    // Width 1: one pixel per step along the longer axis.
    int painted = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 50; ++x) painted += picture.pixel(x, y) == colour::Yellow;
    // With the end point left out, the count is the longer distance itself, not one more: (3,3) to
    // (40,17) spans 37 across and 14 down, so 37 pixels are yellow.
    EXPECT_EQ(painted, std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0)));
  }
}

TEST(GdiCanvas, HorizontalLineCoversItsRowExactly) {
  GdiBitmap picture(40, 10, colour::White);
  GdiCanvas canvas(picture);
  canvas.SetPenColour(colour::Purple);
  canvas.MoveTo(5, 4);
  canvas.LineTo(20, 4);
  // The whole row is read, not just the line: x = 5 to 19 must be purple, 15 pixels, and x = 20,
  // the end point, stays white.
  for (int x = 0; x < 40; ++x) EXPECT_EQ(picture.pixel(x, 4), x >= 5 && x < 20 ? colour::Purple : colour::White) << x;
  EXPECT_EQ(ColoursIn(picture, 0, 0, 40, 4), std::set<uint32_t>{colour::White});
  EXPECT_EQ(ColoursIn(picture, 0, 5, 40, 10), std::set<uint32_t>{colour::White});
}

TEST(GdiCanvas, FarAwayEndsDrawTheVisiblePart) {
  GdiBitmap picture(60, 20, colour::White);
  GdiCanvas canvas(picture);
  canvas.SetPenColour(colour::Lime);
  // Both ends lie far outside a picture 60 pixels wide, so the unpainted end point is outside too
  // and x = 59 must be painted like the rest of the row.
  canvas.MoveTo(-50000000, 7);
  canvas.LineTo(50000000, 7);
  for (int x = 0; x < 60; ++x) EXPECT_EQ(picture.pixel(x, 7), colour::Lime) << x;
  EXPECT_EQ(ColoursIn(picture, 0, 8, 60, 20), std::set<uint32_t>{colour::White});
}

TEST(GdiCanvas, TextIsFontAndBrushColourOnlyInsideItsCell) {
  // Black around, so every pixel the text touches is seen.
  for (const wchar_t* family : {L"MS Sans Serif", L"Tahoma", L"微軟正黑體"}) {
    SCOPED_TRACE(testing::Message() << "font " << platform::win32::Utf8FromWide(family));
    GdiBitmap picture(120, 40, kBlack);
    HFONT font = platform::CreatePlainFont(family, 16);
    {
      // The canvas lives only in this block, so it is gone before DeleteObject gets the font; a
      // font must not be deleted while it is selected into a device context.
      GdiCanvas canvas(picture, font);
      canvas.SetFontColour(colour::Gray);
      canvas.SetBrushColour(colour::White);
      canvas.PutText(10, 8, "1451 壓力");
    }
    DeleteObject(font);
    // The cell: from the point to the right and down; white behind the glyphs.
    int left = 120, top = 40, right = 0, bottom = 0;
    // The box starts inside out (left 120, right 0), so the first touched pixel sets all four
    // sides. The + 1 makes right and bottom exclusive, as ColoursIn expects them.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 120; ++x)
        if (picture.pixel(x, y) != kBlack) {
          left = std::min(left, x), top = std::min(top, y);
          right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
        }
    EXPECT_EQ(left, 10);
    EXPECT_EQ(top, 8);
    const std::set<uint32_t> inCell = ColoursIn(picture, left, top, right, bottom);
    // Had nothing been drawn, the box would still be inside out and the set empty, so this also
    // fails for text that does not appear.
    EXPECT_EQ(inCell, (std::set<uint32_t>{colour::Gray, colour::White})) << "no blended edge pixels";
  }
}

TEST(GdiCanvas, FillRectLeavesRightAndBottomEdges) {
  GdiBitmap picture(20, 20, kBlack);
  GdiCanvas canvas(picture);
  canvas.SetBrushColour(colour::White);
  canvas.FillRect(2, 3, 12, 9);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(picture.pixel(x, y), x >= 2 && x < 12 && y >= 3 && y < 9 ? colour::White : kBlack) << x << "," << y;
}

TEST(GdiCanvas, TellsWhereItDrew) {
  GdiBitmap picture(100, 100, colour::White);
  GdiCanvas canvas(picture);
  canvas.takeChanged();  // a new canvas counts as changed all over
  // takeChanged hands over the area and forgets it, so a second call with no drawing between must
  // give an empty rectangle.
  RECT none = canvas.takeChanged();
  EXPECT_TRUE(IsRectEmpty(&none));
  canvas.MoveTo(10, 20);
  canvas.LineTo(30, 5);
  canvas.SetBrushColour(colour::Red);
  canvas.FillRect(50, 60, 55, 70);
  const RECT r = canvas.takeChanged();
  // The bounds are one-sided because the area may be larger than what was drawn but not smaller.
  // One rectangle has to hold both the line, which reaches up to y = 5, and the filled box, which
  // ends at 55 and 70.
  EXPECT_LE(r.left, 10);
  EXPECT_LE(r.top, 5);
  EXPECT_GE(r.right, 55);
  EXPECT_GE(r.bottom, 70);
  const RECT again = canvas.takeChanged();
  EXPECT_TRUE(IsRectEmpty(&again));
}

// The chart's scale drawn through GDI lands on the pixels the chart's rules
// give: 400 bar in Bar at zoom 1 puts the first tick 131 pixels up (y = 475),
// from x = 21 up to, not including, 41.
TEST(GdiCanvas, ChartScaleTicksLandOnTheirPixels) {
  GdiBitmap overlay(945, 700, colour::White);
  GdiBitmap live(1220, 764, 0xFF000000u);
  GdiCanvas overlayCanvas(overlay), liveCanvas(live);
  chart::Chart chart([](uint64_t psi, int unit) { return units::PsiToUnitMilli(psi, unit); });
  int32_t period = 1;
  chart.ResetChart(overlayCanvas, liveCanvas, chart::ScaleInputs{6381, 400, 1}, period);
  // The ticks are 131 pixels apart: 475, 344, 213, 82. The columns read start at 15 and end at 45,
  // so both ends of a tick are checked, not only its middle.
  for (int y : {475, 344, 213, 82}) {
    for (int x = 15; x < 46; ++x)
      EXPECT_EQ(overlay.pixel(x, y), x >= 21 && x < 41 ? colour::Gray : colour::White) << x << "," << y;
  }
}

TEST(WicPicture, PngRoundTripKeepsEveryPixel) {
  GdiBitmap picture(37, 23, colour::White);
  uint32_t* p = picture.bits();
  // The unsigned product wraps without error and the mask clears the top byte. An odd factor gives
  // each of the 851 pixels its own value, so a swapped row, column or colour channel cannot go
  // unnoticed.
  for (int i = 0; i < 37 * 23; ++i) p[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFFu;
  const std::vector<uint8_t> png = platform::EncodePng(picture);
  // A PNG opens with an eight-byte signature whose second to fourth bytes are the letters read
  // below; the ASSERT stops the test before those iterators could run past a short result.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  const auto back = platform::DecodePicture(png.data(), png.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->width(), 37);
  ASSERT_EQ(back->height(), 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(back->pixel(x, y), picture.pixel(x, y)) << x << "," << y;

  // A part of the picture.
  const RECT area{5, 6, 15, 10};
  // The area's right and bottom are exclusive: 15 - 5 gives 10 columns and 10 - 6 gives 4 rows, so
  // the last pixel of the cut, (9,3), is (14,9) of the source.
  const std::vector<uint8_t> part = platform::EncodePng(picture, &area);
  const auto cut = platform::DecodePicture(part.data(), part.size());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width(), 10);
  EXPECT_EQ(cut->height(), 4);
  EXPECT_EQ(cut->pixel(0, 0), picture.pixel(5, 6));
  EXPECT_EQ(cut->pixel(9, 3), picture.pixel(14, 9));
}

TEST(WicPicture, ChartBackgroundDecodesWithItsGrid) {
  std::ifstream in(QOR_SOURCE_DIR "/resources/imgbase.png", std::ios::binary);
  ASSERT_TRUE(in) << "resources/imgbase.png";
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto picture = platform::DecodePicture(bytes.data(), bytes.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 946);
  EXPECT_EQ(picture->height(), 700);
  EXPECT_EQ(picture->pixel(45, 300), 0x7092BEu);  // the Y axis
  EXPECT_EQ(picture->pixel(500, 606), 0x7092BEu);  // the zero line
  EXPECT_EQ(picture->pixel(145, 300), 0x7F7F7Fu);  // a vertical grid line
  EXPECT_EQ(picture->pixel(100, 300), kBlack);
  // Bytes that are no picture give a null result, which callers must test for before using the
  // picture; 13 is the text's length without its closing zero.
  EXPECT_TRUE(platform::DecodePicture("not a picture", 13) == nullptr);
}

TEST(WicPicture, WritingToAFolderThatIsMissingFails) {
  GdiBitmap picture(4, 4, colour::White);
  // WritePng reports a failure by a non-zero return, so a caller that drops the value would not
  // learn that no file was written.
  EXPECT_NE(platform::WritePng(picture, "Z:\\no such folder here\\chart.png"), 0);
}

}  // namespace
