/*
 * Checks the chart's drawing by recording what chart::Chart puts on a RecordingCanvas and
 * comparing positions, texts and colours. DrawPressureScale comes first in most tests because it
 * computes the divisor that PsiToPixels, the traces and the trigger line then use: a height is psi
 * * 606 / divisor, cut toward zero. On the image the zero line is row 606 and heights grow upward,
 * so a height h lies on row 606 - h. The divisor stays in the Chart until the next scale is drawn,
 * so a change of zoom or range has no effect on heights before that.
 */
#include "chart/chart.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/control.h"
#include "test_support.h"

namespace {

using chart::Chart;
using chart::RecordingCanvas;
using chart::ScaleInputs;
namespace colour = platform::colour;
using Line = RecordingCanvas::Line;
using Text = RecordingCanvas::Text;
using OpKind = RecordingCanvas::OpKind;

Chart MakeChart() { return Chart(); }

// ---------------------------------------------------------------- scale ----

struct ScaleCase {
  const char* name;
  // The range in bar and the full scale in psi are separate inputs: 400 bar goes with 6381 psi.
  int32_t rangeBar;
  int32_t fullScalePsi;
  int zoom;
  int unit;
  // The full scale over the zoom, plus 5 percent, cut to whole psi at each step. For 6381 at zoom
  // 2: 3190, then 3349.
  int32_t divisor;
  // Pixels above the zero line for the four ticks, lowest first. At zoom 1 the first is 1451 * 606
  // / 6700 = 131.
  int heights[4];
  const char* labels[4];
};
// GoogleTest finds this by argument type and prints the case by name in a failure instead of
// dumping its bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class PressureScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PressureScale, TicksAndLabelsWhereTheyFall) {
  const ScaleCase& c = GetParam();
  Chart chart = MakeChart();
  // The zoom must be set before the scale is drawn, because drawing is what computes the divisor.
  chart.setZoomFactor(c.zoom);
  RecordingCanvas image;
  chart.DrawPressureScale(image, {c.fullScalePsi, c.rangeBar, c.unit});

  EXPECT_EQ(chart.scaleDivisor(), c.divisor);
  std::vector<Line> lines;
  std::vector<Text> texts;
  for (int k = 0; k < 4; ++k) {
    // A height of 131 puts the tick on row 475. Its label is drawn at 590 - 131 = 459, 16 rows
    // higher, so that the text sits beside the tick.
    const int y = 606 - c.heights[k];
    lines.push_back({21, y, 41, y, colour::Gray});
    texts.push_back({16, 590 - c.heights[k], c.labels[k], colour::Gray, image.brushColour()});
  }
  EXPECT_EQ(image.lines(), lines);
  EXPECT_EQ(image.texts(), texts);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Examples, PressureScale,
    ::testing::Values(
        ScaleCase{"Bar400Zoom1", 400, 6381, 1, chart_test::kBar, 6700, {131, 262, 393, 524}, {"100", "200", "300", "400"}},
        ScaleCase{"Psi400Zoom1", 400, 6381, 1, chart_test::kPsi, 6700, {131, 262, 393, 524}, {"1451", "2902", "4353", "5804"}},
        ScaleCase{"Mpa400Zoom1", 400, 6381, 1, chart_test::kMpa, 6700, {131, 262, 393, 524}, {"10", "20", "30", "40"}},
        ScaleCase{"Bar400Zoom2", 400, 6381, 2, chart_test::kBar, 3349, {131, 262, 393, 524}, {"49", "99", "149", "199"}},
        ScaleCase{"Psi400Zoom2", 400, 6381, 2, chart_test::kPsi, 3349, {131, 262, 393, 524}, {"725", "1450", "2175", "2900"}},
        ScaleCase{"Bar10Zoom1", 10, 159, 1, chart_test::kBar, 166, {135, 270, 405, 540}, {"2", "5", "7", "10"}},
        // Step 3 psi over a divisor of 9: the top tick is far above the image.
        ScaleCase{"Bar10Zoom16", 10, 159, 16, chart_test::kPsi, 9, {202, 404, 606, 808}, {"3", "6", "9", "12"}},
        // 15 / 16 gives a divisor of 0, replaced by the full scale at the
        // first height; the step is 0 psi, so every tick sits on the zero line.
        ScaleCase{"Bar1Zoom16", 1, 15, 16, chart_test::kBar, 15, {0, 0, 0, 0}, {"0", "0", "0", "0"}},
        // A full scale of 0 has no divisor at all: heights stay 0, no crash.
        ScaleCase{"FullScaleZero", 0, 0, 1, chart_test::kBar, 0, {0, 0, 0, 0}, {"0", "0", "0", "0"}}),
    [](const ::testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(PressureScale, SetsGreyPenAndFontBeforeDrawing) {
  Chart chart = MakeChart();
  RecordingCanvas image;
  chart.DrawPressureScale(image, {});
  ASSERT_GE(image.ops().size(), 2u);
  EXPECT_EQ(image.ops()[0], (RecordingCanvas::Op{OpKind::PenColour, 0, 0, 0, 0, colour::Gray, {}}));
  EXPECT_EQ(image.ops()[1], (RecordingCanvas::Op{OpKind::FontColour, 0, 0, 0, 0, colour::Gray, {}}));
}

// A plain TEST may share the name of the fixture above, since the parameterised suite is
// registered as Examples/PressureScale.
TEST(PressureScale, LabelsComeFromTheGivenConversionInTheDisplayUnit) {
  std::vector<std::pair<uint64_t, int>> calls;
  Chart chart([&](uint64_t psi, int unit) {
    calls.emplace_back(psi, unit);
    // The conversion returns thousandths of the display unit. For 1451 psi this gives 2902999,
    // shown as 2902; the 999 would expose any rounding up.
    return psi * 2000u + 999u;  // whole units are truncated
  });
  RecordingCanvas image;
  chart.DrawPressureScale(image, {6381, 400, 3});
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, int>>{{1451, 3}, {2902, 3}, {4353, 3}, {5804, 3}}));
  ASSERT_EQ(image.texts().size(), 4u);
  EXPECT_EQ(image.texts()[0].text, "2902");
  EXPECT_EQ(image.texts()[3].text, "11608");
}

TEST(PressureScale, AbsurdRangesStayDefined) {
  // Values a corrupt range line could leave behind; the sanitizer build checks
  // that no signed overflow happens on the way.
  for (const ScaleInputs in : {ScaleInputs{INT32_MAX, INT32_MAX, 1}, ScaleInputs{INT32_MIN, INT32_MIN, 2},
                               ScaleInputs{-6381, -400, 5}}) {
    for (int zoom : {1, 32}) {
      Chart chart = MakeChart();
      chart.setZoomFactor(zoom);
      RecordingCanvas image;
      chart.DrawPressureScale(image, in);
      EXPECT_EQ(image.lines().size(), 4u);
      EXPECT_EQ(image.texts().size(), 4u);
      // The results are ignored: the calls are here so that the extreme pressures also go through
      // the multiplication and division.
      chart.PsiToPixels(INT32_MAX, in.fullScalePsi);
      chart.PsiToPixels(INT32_MIN, in.fullScalePsi);
    }
  }
}

// --------------------------------------------------------- PsiToPixels ----

TEST(PsiToPixels, TruncatesTowardZero) {
  Chart chart = MakeChart();
  RecordingCanvas image;
  chart.DrawPressureScale(image, {});  // 400 bar: divisor 6700
  EXPECT_EQ(chart.PsiToPixels(1451, 6381), 131);
  // Integer division cuts toward zero, so a negative pressure mirrors the positive one; rounding
  // down would give -132.
  EXPECT_EQ(chart.PsiToPixels(-1451, 6381), -131);
  EXPECT_EQ(chart.PsiToPixels(11, 6381), 0);  // 0.99 pixel
  EXPECT_EQ(chart.PsiToPixels(6700, 6381), 606);
}

TEST(PsiToPixels, ProductBeyond32BitsNeitherWrapsNorOverflows) {
  Chart chart = MakeChart();
  RecordingCanvas image;
  chart.DrawPressureScale(image, {6381, 400, 2});
  // 3.6 million psi x 606 does not fit in 32 bits.
  EXPECT_EQ(chart.PsiToPixels(3'600'000, 6381), 325'611);
  EXPECT_EQ(chart.PsiToPixels(-3'600'000, 6381), -325'611);

  // With a divisor of 1 the height itself leaves the 32-bit range: saturated.
  chart.DrawPressureScale(image, {1, 1, 2});
  // Guards the saturation checks: only with a divisor this small does INT32_MAX * 606 stay too
  // large for the result.
  ASSERT_EQ(chart.scaleDivisor(), 1);
  EXPECT_EQ(chart.PsiToPixels(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(chart.PsiToPixels(INT32_MIN, 1), INT32_MIN);
}

TEST(PsiToPixels, DivisorZeroIsReplacedByFullScaleUntilNextScale) {
  Chart chart = MakeChart();
  chart.setZoomFactor(16);
  RecordingCanvas image;
  // 15 / 16 is 0, and the first height asked for, here by the ticks themselves, puts the full
  // scale of 15 in its place.
  chart.DrawPressureScale(image, {chart_test::kFullScale1, 1, 1});
  EXPECT_EQ(chart.scaleDivisor(), 15);
  EXPECT_EQ(chart.PsiToPixels(15, chart_test::kFullScale1), 606);
  // The replacement is kept: a new full scale only counts at the next scale.
  EXPECT_EQ(chart.PsiToPixels(15, 6381), 606);
  // Setting the zoom alone does not touch the divisor; the scale drawn next computes 6700 from the
  // new range.
  chart.setZoomFactor(1);
  chart.DrawPressureScale(image, {6381, 400, 1});
  EXPECT_EQ(chart.scaleDivisor(), 6700);
}

TEST(PsiToPixels, NoFullScaleDrawsOnTheZeroLine) {
  Chart chart = MakeChart();
  RecordingCanvas image;
  chart.DrawPressureScale(image, {0, 0, 1});
  EXPECT_EQ(chart.scaleDivisor(), 0);
  EXPECT_EQ(chart.PsiToPixels(5000, 0), 0);
  EXPECT_EQ(chart.PsiToPixels(-5000, 0), 0);

  // Traces and the trigger line lie on the zero line too.
  const std::vector<int32_t> values{100, 200, 300};
  chart.ReplayTrace(image, values, 3, 0);
  chart.DrawTriggerLine(image, 50'000, 0, false);
  std::size_t lime = 0, purple = 0;
  for (const Line& l : image.lines()) {
    // The four grey ticks of the scale are on the same canvas and are passed over.
    if (l.colour != colour::Lime && l.colour != colour::Purple) continue;
    ++(l.colour == colour::Lime ? lime : purple);
    EXPECT_EQ(l.y0, 606);
    EXPECT_EQ(l.y1, 606);
  }
  // Three samples are joined by two segments.
  EXPECT_EQ(lime, 2u);
  EXPECT_EQ(purple, 1u);
}

TEST(ClampHeight, KeepsHeightsInsideThePlot) {
  // The limits match rows of the image: height 606 is row 0, the top, and height -63 is row 669,
  // below the zero line but above the time labels at 678.
  EXPECT_EQ(chart::ClampHeight(INT32_MIN), -63);
  EXPECT_EQ(chart::ClampHeight(-64), -63);
  EXPECT_EQ(chart::ClampHeight(-63), -63);
  EXPECT_EQ(chart::ClampHeight(0), 0);
  EXPECT_EQ(chart::ClampHeight(606), 606);
  EXPECT_EQ(chart::ClampHeight(607), 606);
  EXPECT_EQ(chart::ClampHeight(INT32_MAX), 606);
}

// --------------------------------------------------------- time labels ----

struct TimeCase {
  // The factor passed in, and the one left in the caller's variable: anything below 1 is replaced
  // by 1.
  int32_t periodFactor;
  int32_t storedFactor;
  int first, last;  // labels at i = 1 and i = 9
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << "factor " << c.periodFactor; }

class TimeLabels : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeLabels, NineLabelsOfReadingsSpanned) {
  const TimeCase& c = GetParam();
  RecordingCanvas image;
  // A copy, because DrawTimeLabels takes the factor by reference and writes the corrected value
  // back.
  int32_t pf = c.periodFactor;
  Chart::DrawTimeLabels(image, pf);
  EXPECT_EQ(pf, c.storedFactor);
  ASSERT_EQ(image.texts().size(), 9u);
  for (int i = 1; i <= 9; ++i) {
    const Text& t = image.texts()[static_cast<size_t>(i - 1)];
    EXPECT_EQ(t.x, 100 * i + 21);
    EXPECT_EQ(t.y, 678);
    // With factor 4 the first label is 1 * 4 * 100 = 400 and the ninth is 3600.
    EXPECT_EQ(t.text, std::to_string(i * c.storedFactor * 100));
    EXPECT_EQ(t.colour, colour::Gray);
  }
  EXPECT_EQ(image.texts().front().text, std::to_string(c.first));
  EXPECT_EQ(image.texts().back().text, std::to_string(c.last));
  EXPECT_EQ(image.penColour(), colour::Gray);
}

INSTANTIATE_TEST_SUITE_P(PeriodFactors, TimeLabels,
                         ::testing::Values(TimeCase{0, 1, 100, 900}, TimeCase{-7, 1, 100, 900},
                                           TimeCase{1, 1, 100, 900}, TimeCase{2, 2, 200, 1800},
                                           TimeCase{4, 4, 400, 3600}),
                         [](const ::testing::TestParamInfo<TimeCase>& i) {
                           const int32_t f = i.param.periodFactor;
                           // Test names may hold only letters, digits and underscores, so -7
                           // becomes FactorMinus7.
                           return "Factor" + (f < 0 ? "Minus" + std::to_string(-f) : std::to_string(f));
                         });

TEST(TimeLabels, HugePeriodFactorPrintsTheTrueProduct) {
  RecordingCanvas image;
  int32_t pf = INT32_MAX;
  Chart::DrawTimeLabels(image, pf);
  // The ninth label is 9 * 2147483647 * 100, far beyond 32 bits; the product has to be formed in
  // 64 bits before it is printed.
  EXPECT_EQ(image.texts().back().text, std::to_string(int64_t{9} * INT32_MAX * 100));
}

// ------------------------------------------------------- clear / reset ----

TEST(ClearChart, FillsTheWholeImageWhiteAndKeepsTheWhiteBrush) {
  Chart chart = MakeChart();
  RecordingCanvas image;
  chart.ClearChart(image);
  ASSERT_EQ(image.fills().size(), 1u);
  EXPECT_EQ(image.fills()[0], (RecordingCanvas::Fill{0, 0, 945, 700, colour::White}));
  EXPECT_EQ(image.brushColour(), colour::White);
}

TEST(ResetChart, RefreshesThenClearsLabelsAndSetsTheLivePen) {
  RecordingCanvas image, window;
  // Starts at a value the handler must overwrite, so the 0 expected below can come only from a
  // refresh that ran before the image was touched.
  size_t imageOpsAtRefresh = 99;
  int refreshes = 0;
  Chart chart(units::PsiToUnitMilli, [&] {
    ++refreshes;
    imageOpsAtRefresh = image.ops().size();
  });
  window.SetPenColour(colour::Red);
  // Drops the red pen change from the record, so the single operation found later is the reset's
  // own yellow pen.
  window.clearRecord();
  int32_t pf = 0;

  chart.ResetChart(image, window, {6381, 400, chart_test::kBar}, pf);

  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(imageOpsAtRefresh, 0u);  // the refresh comes first
  EXPECT_EQ(pf, 1);
  EXPECT_EQ(chart.scaleDivisor(), 6700);
  ASSERT_EQ(image.fills().size(), 1u);
  EXPECT_EQ(image.ops()[1].kind, OpKind::FillRect);
  // Four scale labels, then nine time labels, all on white (transparent) cells.
  ASSERT_EQ(image.texts().size(), 13u);
  EXPECT_EQ(image.texts()[0].text, "100");
  EXPECT_EQ(image.texts()[4].text, "100");
  EXPECT_EQ(image.texts()[12].text, "900");
  // The clear leaves the brush white and the labels are drawn with it. A scale drawn before the
  // clear would be painted over, and another brush would leave coloured boxes behind the texts.
  for (const Text& t : image.texts()) EXPECT_EQ(t.brush, colour::White);
  EXPECT_EQ(image.lines().size(), 4u);
  ASSERT_EQ(window.ops().size(), 1u);
  EXPECT_EQ(window.penColour(), colour::Yellow);
}

TEST(ResetChart, WorksWithoutARefreshHandler) {
  Chart chart = MakeChart();
  RecordingCanvas image, window;
  int32_t pf = 2;
  chart.ResetChart(image, window, {}, pf);
  EXPECT_EQ(pf, 2);
  EXPECT_EQ(image.texts().size(), 13u);
}

// --------------------------------------------------------------- traces ----

TEST(DrawLiveSegment, JoinsTwoPointsOnTheWindowCanvas) {
  RecordingCanvas window;
  window.SetPenColour(colour::Yellow);
  // Sample i is at x = 46 + i, as on the image, but rows count from 638, 32 lower than the image's
  // 606. So height 131 lands on 507 and -63 on 701.
  Chart::DrawLiveSegment(window, 4, 131, 5, -63);
  Chart::DrawLiveSegment(window, 0, 606, 1, 0);
  EXPECT_EQ(window.lines(),
            (std::vector<Line>{{50, 507, 51, 701, colour::Yellow}, {46, 32, 47, 638, colour::Yellow}}));
}

class Trace : public ::testing::Test {
 protected:
  // Gives the chart its divisor of 6700 on a separate canvas, so that image holds only what the
  // test itself draws.
  void SetUp() override { chart.DrawPressureScale(scratch, {6381, 400, chart_test::kBar}); }
  Chart chart = MakeChart();
  RecordingCanvas scratch, image;
  // Heights 0, 131, far above the plot, far below it, 262.
  std::vector<int32_t> values{0, 1451, 100'000, -100'000, 2902};
};

TEST_F(Trace, PolylineClampsHeightsAndUsesTheCurrentPen) {
  image.SetPenColour(colour::Yellow);
  chart.DrawTrace(image, values, 5, 6381);
  ASSERT_FALSE(image.ops().empty());
  // Operation 0 is the pen change above; the trace starts by moving to the first sample without
  // drawing.
  EXPECT_EQ(image.ops()[1], (RecordingCanvas::Op{OpKind::MoveTo, 46, 606, 0, 0, 0, {}}));
  // 100,000 psi would be 9044 pixels up and is held at height 606, row 0. The value of -100,000 is
  // held at -63, row 669.
  EXPECT_EQ(image.lines(), (std::vector<Line>{{46, 606, 47, 475, colour::Yellow},
                                              {47, 475, 48, 0, colour::Yellow},
                                              {48, 0, 49, 669, colour::Yellow},
                                              {49, 669, 50, 344, colour::Yellow}}));
}

TEST_F(Trace, ZeroOrOneSampleOnlyMoves) {
  for (int32_t n : {0, 1, -5}) {
    image.clearRecord();
    // A first sample off the zero line: 2902 psi is height 262, row 344. So the move is seen to
    // use the stored sample even when the count is 0 or negative.
    values[0] = 2902;
    chart.DrawTrace(image, values, n, 6381);
    ASSERT_EQ(image.ops().size(), 1u) << n;
    EXPECT_EQ(image.ops()[0], (RecordingCanvas::Op{OpKind::MoveTo, 46, 344, 0, 0, 0, {}}));
  }
  // Even with no samples stored at all.
  image.clearRecord();
  // With no first sample to read, only the number of operations is checked, not where the move
  // goes.
  chart.DrawTrace(image, std::span<const int32_t>{}, 0, 6381);
  EXPECT_EQ(image.ops().size(), 1u);
}

TEST_F(Trace, CountBeyondTheStoredSamplesStopsAtTheLastOne) {
  chart.DrawTrace(image, values, 900, 6381);
  // Five samples give four segments; a count of 900 must not read past the end of the span.
  EXPECT_EQ(image.lines().size(), 4u);
}

TEST_F(Trace, ReplayDrawsTheLastRunInLimeOverTheImage) {
  image.SetPenColour(colour::Purple);
  // Stands for something already on the image, in another colour, that the replay has to leave
  // alone.
  image.MoveTo(46, 100);
  image.LineTo(946, 100);
  chart.ReplayTrace(image, values, 3, 6381);
  ASSERT_EQ(image.lines().size(), 3u);  // the earlier line stays: nothing cleared
  EXPECT_TRUE(image.fills().empty());
  // Lime although the pen was purple: unlike DrawTrace, the replay sets its own pen.
  EXPECT_EQ(image.lines()[1], (Line{46, 606, 47, 475, colour::Lime}));
  EXPECT_EQ(image.lines()[2], (Line{47, 475, 48, 0, colour::Lime}));

  for (int32_t n : {0, 1}) {
    image.clearRecord();
    chart.ReplayTrace(image, values, n, 6381);
    EXPECT_TRUE(image.lines().empty());
  }
}

// --------------------------------------------------------- trigger line ----

struct TriggerCase {
  // Thousandths of a psi, cut to whole psi before the height is computed.
  uint32_t milliPsi;
  bool clamp;
  int y;
};
void PrintTo(const TriggerCase& c, std::ostream* os) {
  *os << c.milliPsi << (c.clamp ? " clamped" : " unclamped");
}

class TriggerLine : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerLine, AcrossThePlotAtTheLevel) {
  const TriggerCase& c = GetParam();
  Chart chart = MakeChart();
  RecordingCanvas image;
  chart.DrawPressureScale(image, {6381, 400, chart_test::kBar});
  // Removes the four ticks from the record, so the comparison below sees the trigger line alone.
  // The divisor is kept by the chart, not the canvas.
  image.clearRecord();
  chart.DrawTriggerLine(image, c.milliPsi, 6381, c.clamp);
  // The line runs from x 46, where sample 0 lies, to 946, on a single row.
  EXPECT_EQ(image.lines(), (std::vector<Line>{{46, c.y, 946, c.y, colour::Purple}}));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, TriggerLine,
    ::testing::Values(TriggerCase{1'451'999, false, 475},  // whole psi: 1451
                      TriggerCase{1'451'999, true, 475}, TriggerCase{0, true, 606},
                      // 100000 psi lies 9044 pixels up: outside the image
                      // unclamped, on the top row clamped.
                      TriggerCase{100'000'000, false, 606 - 9044}, TriggerCase{100'000'000, true, 0},
                      TriggerCase{UINT32_MAX, false, 606 - 388'470}, TriggerCase{UINT32_MAX, true, 0}),
    [](const ::testing::TestParamInfo<TriggerCase>& i) {
      return std::to_string(i.param.milliPsi) + (i.param.clamp ? "Clamped" : "Unclamped");
    });

}  // namespace
