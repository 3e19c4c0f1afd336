/*
 * Drives a KeyPoller tick by tick with faked arrow keys and checks how it zooms the chart and
 * moves the sample cursor. Each of the two fixtures keeps one poller and one chart for a whole
 * test, so hold counts, zoom and cursor position carry over from one Tick() to the next. A Hold()
 * presses a key, runs the ticks, then releases the key and runs one more tick, because a release
 * only takes effect when it is polled. Zoom tests read the result from recorded drawing
 * operations, cursor tests from the returned view. The last test checks label placement by itself,
 * from a table of views and sizes.
 */
#include "chart/key_poller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/control.h"
#include "platform/keys.h"
#include "test_support.h"

namespace {

using chart::Chart;
using chart::CursorView;
using chart::KeyPoller;
using chart::RecordingCanvas;
using platform::ArrowKey;
namespace colour = platform::colour;
using Line = RecordingCanvas::Line;

// ------------------------------------------------------------ zoom keys ----

class ZoomKeys : public ::testing::Test {
 protected:
  // The refresh callback only counts its calls, so a test can tell a zoom that redrew the chart
  // from a key press that was ignored.
  ZoomKeys() : chart(units::PsiToUnitMilli, [this] { ++refreshes; }) {
    // Three stored samples at heights 0, 131 and far above the plot.
    values = {0, 1451, 100'000, 0, 0};
  }

  bool Tick() {
    // The argument is built anew from the fixture's fields on every tick, so a test can change a
    // field between ticks and the next poll sees it. periodFactor also carries a result back out.
    return poller.PollZoomKeys(keys, chart,
                               {image,
                                window,
                                {6381, 400, chart_test::kBar},
                                periodFactor,
                                triggerPage,
                                triggerMilliPsi,
                                values,
                                sampleCount,
                                lastRunSamples});
  }

  // Holds the key for the given ticks, releases it and returns what the
  // release tick reported.
  bool Hold(ArrowKey key, int ticks) {
    keys.press(key);
    // A tick with the key still down must never report a zoom, however long the hold; only the
    // release tick may.
    for (int i = 0; i < ticks; ++i) EXPECT_FALSE(Tick());
    keys.release(key);
    return Tick();
  }

  // Keeps the drawing order, so a trace can be compared segment by segment.
  std::vector<Line> LinesOf(uint32_t c) const {
    std::vector<Line> out;
    for (const Line& l : image.lines())
      if (l.colour == c) out.push_back(l);
    return out;
  }

  platform::FakeKeyState keys;
  Chart chart;
  KeyPoller poller;
  RecordingCanvas image, window;
  int refreshes = 0;
  int32_t periodFactor = 0;
  bool triggerPage = false;
  uint32_t triggerMilliPsi = 0;
  std::vector<int32_t> values;
  int32_t sampleCount = 0;
  int32_t lastRunSamples = 0;
};

// The threshold sits between six and seven ticks. A hold that is too short leaves no trace: key
// and count are back at 0 after the release, so short presses don't add up.
TEST_F(ZoomKeys, SixTicksDoNothingSevenZoomOnRelease) {
  EXPECT_FALSE(Hold(ArrowKey::Up, 6));
  EXPECT_EQ(chart.zoomFactor(), 1);
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(image.ops().empty());
  EXPECT_EQ(poller.zoomKey(), 0);
  EXPECT_EQ(poller.zoomKeyCount(), 0);

  keys.press(ArrowKey::Up);
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(Tick());
  EXPECT_EQ(chart.zoomFactor(), 1);  // nothing while the key is down
  // The count runs one behind the ticks: seven polls give 6.
  EXPECT_EQ(poller.zoomKeyCount(), 6);
  keys.release(ArrowKey::Up);
  EXPECT_TRUE(Tick());
  EXPECT_EQ(chart.zoomFactor(), 2);
  EXPECT_EQ(refreshes, 1);
  // Not simply half of the 6700 that applies at zoom 1, which would be 3350.
  EXPECT_EQ(chart.scaleDivisor(), 3349);
  EXPECT_EQ(periodFactor, 1);
  EXPECT_EQ(image.texts().front().text, "49");
  EXPECT_EQ(window.penColour(), colour::Yellow);
}

TEST_F(ZoomKeys, RunsThroughTheFactorsAndStopsAtTheEnds) {
  for (int expected : {2, 4, 8, 16, 32}) {
    EXPECT_TRUE(Hold(ArrowKey::Up, 7));
    EXPECT_EQ(chart.zoomFactor(), expected);
  }
  image.clearRecord();
  const int before = refreshes;
  // At the end of the range even a long hold reports false and neither refreshes nor draws.
  EXPECT_FALSE(Hold(ArrowKey::Up, 50));
  EXPECT_EQ(chart.zoomFactor(), 32);
  EXPECT_EQ(refreshes, before);
  EXPECT_TRUE(image.ops().empty());

  for (int expected : {16, 8, 4, 2, 1}) {
    EXPECT_TRUE(Hold(ArrowKey::Down, 7));
    EXPECT_EQ(chart.zoomFactor(), expected);
  }
  image.clearRecord();
  EXPECT_FALSE(Hold(ArrowKey::Down, 50));
  EXPECT_EQ(chart.zoomFactor(), 1);
  EXPECT_TRUE(image.ops().empty());
}

TEST_F(ZoomKeys, UpWinsOverDownAndSwitchingKeysRestartsTheCount) {
  keys.press(ArrowKey::Up);
  keys.press(ArrowKey::Down);
  // Both keys are down, so these ticks count for Up. Releasing Up alone does not zoom, since Down
  // takes over in the same poll and the hold of Up is dropped.
  for (int i = 0; i < 7; ++i) Tick();
  keys.release(ArrowKey::Up);
  // Down alone now: counted from scratch, so four ticks are not enough.
  for (int i = 0; i < 4; ++i) Tick();
  // 2 stands for Down, 0 for no key.
  EXPECT_EQ(poller.zoomKey(), 2);
  keys.release(ArrowKey::Down);
  EXPECT_FALSE(Tick());
  EXPECT_EQ(chart.zoomFactor(), 1);

  keys.press(ArrowKey::Up);
  keys.press(ArrowKey::Down);
  for (int i = 0; i < 7; ++i) Tick();
  keys.release(ArrowKey::Up);
  keys.release(ArrowKey::Down);
  // With both keys gone in one poll, the hold that was counted takes effect, which is Up's.
  EXPECT_TRUE(Tick());
  EXPECT_EQ(chart.zoomFactor(), 2);
}

TEST_F(ZoomKeys, TriggerLineOnlyOnTheTriggerPageClamped) {
  triggerMilliPsi = 100'000'000;  // far above the plot
  EXPECT_TRUE(Hold(ArrowKey::Up, 7));
  EXPECT_TRUE(LinesOf(colour::Purple).empty());

  triggerPage = true;
  image.clearRecord();
  EXPECT_TRUE(Hold(ArrowKey::Up, 7));
  // The height is limited to the top of the plot, y 0, so a trigger level beyond the scale still
  // shows as a line across the full width.
  EXPECT_EQ(LinesOf(colour::Purple), (std::vector<Line>{{46, 0, 946, 0, colour::Purple}}));
  // Drawn after the reset, before the trace.
  size_t purpleAt = 0, fillAt = 0, fills = 0;
  for (size_t i = 0; i < image.ops().size(); ++i) {
    if (image.ops()[i].kind == RecordingCanvas::OpKind::FillRect) {
      fillAt = i;
      ++fills;
    }
    if (image.ops()[i].kind == RecordingCanvas::OpKind::LineTo && image.ops()[i].colour == colour::Purple)
      purpleAt = i;
  }
  // Exactly one fill makes fillAt unambiguous; a fill after the line would paint over it.
  EXPECT_EQ(fills, 1u);
  EXPECT_GT(purpleAt, fillAt);
}

TEST_F(ZoomKeys, RunInProgressRedrawsYellowElseLastRunLime) {
  // Zoom 2: divisor 3349, so 1451 psi is 262 pixels up.
  sampleCount = 3;
  // Both counts are set to show that a run in progress takes precedence: three samples give two
  // segments, not the four of the last run.
  lastRunSamples = 5;
  EXPECT_TRUE(Hold(ArrowKey::Up, 7));
  EXPECT_EQ(LinesOf(colour::Yellow),
            (std::vector<Line>{{46, 606, 47, 344, colour::Yellow}, {47, 344, 48, 0, colour::Yellow}}));
  EXPECT_TRUE(LinesOf(colour::Lime).empty());

  sampleCount = 0;
  image.clearRecord();
  EXPECT_TRUE(Hold(ArrowKey::Down, 7));
  EXPECT_TRUE(LinesOf(colour::Yellow).empty());
  // Five samples joined by four segments. Back at zoom 1, 1451 psi is 131 pixels up, so the first
  // segment ends at y 606 - 131 = 475.
  EXPECT_EQ(LinesOf(colour::Lime).size(), 4u);
  EXPECT_EQ(LinesOf(colour::Lime)[0], (Line{46, 606, 47, 475, colour::Lime}));
}

TEST_F(ZoomKeys, NoSamplesRedrawsOnlyScaleAndLabels) {
  EXPECT_TRUE(Hold(ArrowKey::Up, 7));
  EXPECT_EQ(image.lines().size(), 4u);  // the ticks
  EXPECT_EQ(image.texts().size(), 13u);
}

// ---------------------------------------------------------- cursor keys ----

class CursorKeys : public ::testing::Test {
 protected:
  CursorKeys() : chart(units::PsiToUnitMilli) {
    RecordingCanvas scratch;
    // The scratch canvas is thrown away; the call is made for the scale it leaves in the chart,
    // which turns sample values into label heights.
    chart.DrawPressureScale(scratch, {6381, 400, chart_test::kPsi});  // divisor 6700
    for (int i = 0; i < 300; ++i) {
      texts.push_back("s" + std::to_string(i));
      values.push_back(i);
    }
    // Window x 45 is the first sample, so the sample index is the cursor position minus 45.
    poller.setCursorX(45);
  }

  CursorView Tick() { return poller.PollCursorKeys(keys, chart, texts, values, lastRunSamples, 6381); }

  // Holds the key for the given ticks; returns the cursor after the last
  // tick with the key down and after the release tick.
  std::pair<int32_t, int32_t> Hold(ArrowKey key, int ticks) {
    keys.press(key);
    for (int i = 0; i < ticks; ++i) Tick();
    const int32_t held = poller.cursorX();
    keys.release(key);
    Tick();
    return {held, poller.cursorX()};
  }

  platform::FakeKeyState keys;
  Chart chart;
  KeyPoller poller;
  std::vector<std::string> texts;
  std::vector<int32_t> values;
  int32_t lastRunSamples = 300;
};

TEST_F(CursorKeys, ShortPressStepsOnceOnReleaseLongPressRepeatsFromTick61) {
  struct Case {
    int ticks;
    int32_t held, released;
  };
  // From tick 61 each held tick moves one pixel, and the release always adds one more: 70 ticks
  // make 10 steps, 45 to 55, then 56.
  for (const Case c : {Case{1, 45, 46}, Case{60, 45, 46}, Case{61, 46, 47}, Case{70, 55, 56}}) {
    poller.setCursorX(45);
    EXPECT_EQ(Hold(ArrowKey::Right, c.ticks), std::make_pair(c.held, c.released)) << c.ticks;
    EXPECT_EQ(poller.rightCount(), 0);
    EXPECT_FALSE(poller.keyHeld());
  }
  poller.setCursorX(100);
  EXPECT_EQ(Hold(ArrowKey::Left, 60), std::make_pair(100, 99));
  // Starts from the 99 left by the line above: ticks 61 to 65 take it to 94, the release to 93.
  EXPECT_EQ(Hold(ArrowKey::Left, 65), std::make_pair(94, 93));
}

TEST_F(CursorKeys, StaysOnTheSamplesOfTheRun) {
  // 300 samples: window x 45 to 344, indexes 0 to 299.
  EXPECT_EQ(Hold(ArrowKey::Right, 1000), std::make_pair(344, 344));
  CursorView v = Tick();
  EXPECT_EQ(v.panelLeft, 344);
  EXPECT_EQ(v.caption, "s299\n299 sec");
  EXPECT_EQ(Hold(ArrowKey::Left, 1000), std::make_pair(45, 45));
  v = Tick();
  EXPECT_EQ(v.caption, "s0\n0 sec");
  // A position left over from a longer run is brought back onto this one.
  poller.setCursorX(900);
  EXPECT_EQ(Tick().panelLeft, 344);
}

TEST_F(CursorKeys, LabelShowsTextAndIndexBesideTheTracePoint) {
  texts[3] = "12.5 Psi";
  values[3] = 1451;  // 131 pixels up
  poller.setCursorX(48);
  // Index 48 - 45 = 3 gives the text and the seconds; the label starts two pixels right of the
  // cursor.
  EXPECT_EQ(Tick(), (CursorView{48, "12.5 Psi\n3 sec", 594 - 131, 50}));

  // The label follows the clamped height.
  values[3] = 100'000;
  EXPECT_EQ(Tick().labelTop, 594 - 606);
  values[3] = -100'000;
  EXPECT_EQ(Tick().labelTop, 594 + 63);
}

TEST_F(CursorKeys, BothKeysCountLeftThenStepRightBeforeLeft) {
  poller.setCursorX(50);
  keys.press(ArrowKey::Right);
  for (int i = 0; i < 3; ++i) Tick();
  keys.press(ArrowKey::Left);
  for (int i = 0; i < 2; ++i) Tick();
  // While both keys are down only Left counts; Right keeps its 3 without stepping or being reset.
  EXPECT_EQ(poller.rightCount(), 3);
  EXPECT_EQ(poller.leftCount(), 2);
  EXPECT_EQ(poller.cursorX(), 50);
  keys.release(ArrowKey::Left);
  keys.release(ArrowKey::Right);
  Tick();
  // Each key still owes its release step, and one poll pays out only one: Right first, Left on the
  // next, then nothing is left.
  EXPECT_EQ(poller.cursorX(), 51);
  Tick();
  EXPECT_EQ(poller.cursorX(), 50);
  Tick();
  EXPECT_EQ(poller.cursorX(), 50);
}

TEST_F(CursorKeys, EmptyRunNeverReadsBeforeTheFirstSample) {
  lastRunSamples = 0;
  texts.clear();
  values.clear();
  // With no samples the cursor rests at 45, as it would for a single sample, and the label sits at
  // the zero line.
  EXPECT_EQ(Hold(ArrowKey::Left, 3), std::make_pair(45, 45));
  const CursorView v = Tick();
  EXPECT_EQ(v.panelLeft, 45);
  EXPECT_EQ(v.caption, "\n0 sec");
  EXPECT_EQ(v.labelTop, 594);
}

TEST_F(CursorKeys, SamplesMissingFromTheListsReadAsEmpty) {
  // The cursor's range follows lastRunSamples, still 300, and not the length of the lists, so
  // index 20 is reachable but has no text.
  texts.resize(10);
  poller.setCursorX(45 + 20);
  EXPECT_EQ(Tick().caption, "\n20 sec");
}

}  // namespace

namespace {

TEST(CursorLabelPlace, StaysInsideTheChartAreaAndOffTheCursor) {
  // Window geometry: the chart's pictures span x 0..944 and y 32..731; the
  // mode tabs cover y 0..32, the Start button lies right of x 945.
  struct Case {
    const char* what;
    CursorView view;
    int width, height;
    chart::LabelPlace place;
  };
  // Right of the cursor, 885 + 60 = 945 just fits. One pixel more and the label moves to the left
  // side, ending one pixel short of the cursor: 884 - 61 = 823. Vertically it is held between 33
  // and 732, and when it is too large for the area, the left or top limit wins.
  const Case cases[] = {
      {"beside the sample, fitting", {100, "", 463, 102}, 60, 30, {102, 463}},
      {"sample above the plot", {100, "", 594 - 606, 102}, 60, 30, {102, 33}},
      {"sample far below the zero line", {100, "", 594 + 63, 102}, 60, 90, {102, 732 - 90}},
      {"last sample of a full run", {946, "", 594, 948}, 60, 30, {946 - 1 - 60, 594}},
      {"just fits on the right", {883, "", 300, 885}, 60, 30, {885, 300}},
      {"one pixel too wide for the right", {884, "", 300, 886}, 60, 30, {884 - 61, 300}},
      {"wider than the chart", {500, "", 300, 502}, 2000, 30, {0, 300}},
      {"taller than the chart", {500, "", 300, 502}, 60, 900, {502, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const chart::LabelPlace p = chart::PlaceCursorLabel(c.view, c.width, c.height);
    EXPECT_EQ(p, c.place);
    // Labels larger than the area, 945 wide or 699 high (732 - 33), cannot meet these bounds and
    // are checked by exact position only.
    if (c.width <= 945 && c.height <= 699) {
      EXPECT_GE(p.left, 0);
      EXPECT_GE(p.top, 33);
      EXPECT_LE(p.left + c.width, 945);
      EXPECT_LE(p.top + c.height, 732);
      // The label never lies over the cursor line.
      EXPECT_TRUE(p.left > c.view.panelLeft || p.left + c.width <= c.view.panelLeft);
    }
  }
}

}  // namespace
