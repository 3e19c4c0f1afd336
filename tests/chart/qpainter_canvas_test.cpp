#include "platform/qt/qpainter_canvas.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QString>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "chart/chart.h"
#include "platform/control.h"
#include "test_support.h"

namespace {

namespace colour = platform::colour;

QImage WhiteImage(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(0xFFFFFFFFu);
  return img;
}

uint32_t At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; }

int CountNot(const QImage& img, uint32_t rgb) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (At(img, x, y) != rgb) ++n;
  return n;
}

TEST(QPainterCanvas, LineToLeavesItsEndPointAndMovesThePen) {
  QImage img = WhiteImage(20, 20);
  platform::QPainterCanvas c(img);
  c.SetPenColour(colour::Red);
  c.MoveTo(2, 5);
  c.LineTo(10, 5);
  for (int x = 2; x < 10; ++x) EXPECT_EQ(At(img, x, 5), colour::Red) << x;
  EXPECT_EQ(At(img, 10, 5), colour::White);
  EXPECT_EQ(At(img, 1, 5), colour::White);

  // Continues from (10, 5): that point is painted now, (10, 9) is not.
  c.LineTo(10, 9);
  for (int y = 5; y < 9; ++y) EXPECT_EQ(At(img, 10, y), colour::Red) << y;
  EXPECT_EQ(At(img, 10, 9), colour::White);
  EXPECT_EQ(CountNot(img, colour::White), 8 + 4);

  // A line to the pen position itself paints nothing.
  c.LineTo(10, 9);
  EXPECT_EQ(At(img, 10, 9), colour::White);
}

TEST(QPainterCanvas, EndPointIsLeftOutWhicheverWayTheLineRuns) {
  struct Case {
    int x0, y0, x1, y1;
  };
  for (const Case c :
       {Case{10, 5, 2, 5}, Case{5, 15, 5, 3}, Case{3, 16, 4, 2}, Case{15, 14, 2, 9}, Case{2, 2, 14, 17}}) {
    QImage img = WhiteImage(20, 20);
    platform::QPainterCanvas canvas(img);
    canvas.SetPenColour(colour::Red);
    canvas.MoveTo(c.x0, c.y0);
    canvas.LineTo(c.x1, c.y1);
    EXPECT_EQ(At(img, c.x0, c.y0), colour::Red) << c.x0 << "," << c.y0;
    EXPECT_EQ(At(img, c.x1, c.y1), colour::White) << c.x1 << "," << c.y1;
    // One pixel per step along the longer axis.
    EXPECT_EQ(CountNot(img, colour::White), std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0)));
  }
}

TEST(QPainterCanvas, FillRectCoversExactlyItsRectangle) {
  QImage img = WhiteImage(20, 20);
  platform::QPainterCanvas c(img);
  c.SetBrushColour(colour::Blue);
  c.FillRect(3, 4, 8, 6);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(At(img, x, y), (x >= 3 && x < 8 && y >= 4 && y < 6) ? colour::Blue : colour::White)
          << x << "," << y;

  c.FillRect(-100, -100, INT_MAX, INT_MAX);  // far beyond the image: clipped
  EXPECT_EQ(CountNot(img, colour::Blue), 0);
}

TEST(QPainterCanvas, TextSitsOnABrushCellBelowAndRightOfThePoint) {
  QImage img = WhiteImage(80, 40);
  platform::QPainterCanvas c(img);
  c.SetBrushColour(colour::Yellow);
  c.SetFontColour(colour::Black);
  c.PutText(10, 12, "400");
  EXPECT_EQ(At(img, 10, 12), colour::Yellow);  // the top-left cell corner
  int ink = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const uint32_t p = At(img, x, y);
      if (x < 10 || y < 12) {
        EXPECT_EQ(p, colour::White) << x << "," << y;
      }
      if (p == colour::Black) ++ink;
    }
  }
  EXPECT_GT(ink, 0);
}

// Nothing on the canvas is anti-aliased: text changes pixels only to the font
// colour or the brush colour, whatever font draws it and whichever platform
// plugin (offscreen, xcb) the program runs under. Blended edge pixels would show
// as halos around the grey labels on the chart.
TEST(QPainterCanvasText, TextPaintsOnlyTheFontAndBrushColours) {
  struct FontCase {
    const char* family;  // nullptr: the canvas's default font
    int px;
    bool bold;
  };
  const std::vector<FontCase> fonts{
      {nullptr, 11, false},
      {"Liberation Sans", 11, false},
      {"Liberation Sans", 16, true},
      {"Carlito", 11, false},
      {"Carlito", 15, false},
      {"DejaVu Sans", 12, false},
      {"Noto Sans CJK TC", 11, false},
      {"Noto Sans CJK TC", 16, true},
      {"Liberation Sans", 80, false},  // too large for the glyph cache: drawn as outlines
  };
  // Scale and time labels as the chart draws them, and Chinese text, which
  // Latin fonts draw with a fallback font.
  const std::vector<std::string> texts{"400", "1800", "0123456789", "-0.5 Psi", "壓力 回主頁 Bar"};
  struct Colours {
    uint32_t background, font, brush;
  };
  // The chart's grey labels on their white cells, and a set where the cell
  // differs from what lies around it.
  const std::vector<Colours> colourSets{{colour::White, colour::Gray, colour::White},
                                        {colour::Black, colour::Yellow, colour::Blue}};
  for (const FontCase& fc : fonts) {
    QFont font = platform::QPainterCanvas::DefaultFont();
    if (fc.family) {
      font = QFont(QString::fromUtf8(fc.family));
      font.setPixelSize(fc.px);
      font.setBold(fc.bold);
      // The fonts the project installs must be there, or this tests another font.
      ASSERT_EQ(QFontInfo(font).family(), QString::fromUtf8(fc.family)) << "font not installed";
    }
    for (const std::string& text : texts) {
      for (const Colours& cs : colourSets) {
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
          QImage img(120, 40, format);
          img.fill(0xFF000000u | cs.background);
          platform::QPainterCanvas c(img, font);
          c.SetBrushColour(cs.brush);
          c.SetFontColour(cs.font);
          c.PutText(3, 5, text);
          int ink = 0, stray = 0;
          uint32_t firstStray = 0;
          for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
              const uint32_t p = At(img, x, y);
              if (p == cs.font) {
                ++ink;
              } else if (p != cs.brush && p != cs.background) {
                if (stray++ == 0) firstStray = p;
              }
            }
          }
          SCOPED_TRACE(::testing::Message() << (fc.family ? fc.family : "default") << " " << fc.px << "px \""
                                            << text << "\" format " << format);
          EXPECT_EQ(stray, 0) << "first stray colour " << std::hex << firstStray;
          EXPECT_GT(ink, 0);
          EXPECT_EQ(At(img, 3, 5), cs.brush);
        }
      }
    }
  }
}

// Lines of every slope paint whole pixels in the pen colour, one per step, on
// the overlay's opaque image and on the window canvas's transparent one.
TEST(QPainterCanvas, LinesPaintOnlyThePenColour) {
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
    for (const auto& [dx, dy] :
         std::vector<std::pair<int, int>>{{30, 1}, {30, 7}, {30, 19}, {30, 30}, {-11, 30}, {-2, -30}}) {
      QImage img(64, 64, format);
      img.fill(format == QImage::Format_RGB32 ? 0xFFFFFFFFu : 0u);
      const QRgb before = img.pixel(0, 0);
      platform::QPainterCanvas c(img);
      c.SetPenColour(colour::Yellow);
      c.MoveTo(32, 32);
      c.LineTo(32 + dx, 32 - dy);
      int painted = 0;
      for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
          const QRgb p = img.pixel(x, y);
          if (p == before) continue;
          ++painted;
          EXPECT_EQ(p, 0xFF000000u | colour::Yellow) << x << "," << y << " format " << format;
        }
      }
      EXPECT_EQ(painted, std::max(std::abs(dx), std::abs(dy))) << dx << "," << dy << " format " << format;
    }
  }
}

TEST(QPainterCanvas, FarAwayLinesAreClippedNotWrapped) {
  QImage img = WhiteImage(945, 700);
  platform::QPainterCanvas c(img);
  c.SetPenColour(colour::Purple);
  c.MoveTo(46, INT_MIN);
  c.LineTo(946, INT_MIN);
  c.MoveTo(46, -8438);
  c.LineTo(946, -8438);
  EXPECT_EQ(CountNot(img, colour::White), 0);
  c.MoveTo(46, 100);
  c.LineTo(946, 100);
  EXPECT_EQ(CountNot(img, colour::White), 945 - 46);
  // From far above down to a point on the image: the part on the image shows.
  c.MoveTo(500, INT_MIN);
  c.LineTo(500, 300);
  EXPECT_EQ(At(img, 500, 0), colour::Purple);
  EXPECT_EQ(At(img, 500, 299), colour::Purple);
  EXPECT_EQ(At(img, 500, 300), colour::White);
}

TEST(QPainterCanvas, ResetChartOnARealImage) {
  QImage image(945, 700, QImage::Format_ARGB32);
  image.fill(0xFF000000u);
  QImage live(945 + 275, 700 + 32, QImage::Format_ARGB32);
  live.fill(Qt::transparent);
  platform::QPainterCanvas imageCanvas(image), windowCanvas(live);
  chart::Chart chart(units::PsiToUnitMilli, [&] { live.fill(Qt::transparent); });
  int32_t pf = 1;

  windowCanvas.SetPenColour(colour::Yellow);
  chart::Chart::DrawLiveSegment(windowCanvas, 0, 0, 1, 131);
  EXPECT_EQ(At(live, 46, 638), colour::Yellow);

  chart.ResetChart(imageCanvas, windowCanvas, {6381, 400, chart_test::kBar}, pf);
  EXPECT_EQ(live.pixel(46, 638), 0u);  // the refresh dropped the live segment
  // The 100 bar tick from x 21 to 40 at y 475; the rest of its row stays white.
  for (int x = 21; x < 41; ++x) EXPECT_EQ(At(image, x, 475), colour::Gray) << x;
  EXPECT_EQ(At(image, 41, 475), colour::White);
  EXPECT_EQ(At(image, 20, 475), colour::White);
  EXPECT_EQ(At(image, 944, 699), colour::White);

  const std::vector<int32_t> values{1451, 1451, 1451};
  chart.ReplayTrace(imageCanvas, values, 3, 6381);
  EXPECT_EQ(At(image, 46, 475), colour::Lime);
  EXPECT_EQ(At(image, 47, 475), colour::Lime);
  EXPECT_EQ(At(image, 48, 475), colour::White);  // the last point is a line end
}

}  // namespace
