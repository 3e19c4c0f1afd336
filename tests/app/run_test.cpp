// A run recorded through the whole window: gauge lines in, samples, chart,
// log file, zoom and cursor keys.
#include "gauge_model/demo_gauge.h"
#include "form_fixture.h"
#include "recording/recorder.h"

namespace apptest {
namespace {

class RunTest : public FormTest {
 protected:
  void SetUp() override {
    create();
    connectGauge();
    form->Button2Click();
    runMs(500);  // the page change's stop request runs out
  }
  void readings(int n, int start = 10) {
    for (int i = 0; i < n; ++i) {
      gaugeSends(std::to_string(start + i) + ".5psi\r\n");
      runMs(100);
    }
  }
  // The window runs for ms while the gauge sends `psi` every periodMs.
  void gaugeRuns(int ms, int psi, int periodMs = 100) {
    for (int t = 0; t < ms; t += 10) {
      if (gaugeClock++ % (periodMs / 10) == 0) gaugeSends(std::to_string(psi) + ".5psi\r\n");
      runMs(10);
    }
  }
  // Types a trigger level into the entry box of the trigger page.
  void typeLevel(const std::string& digits) {
    form->OneShootDataClick();
    for (char c : digits) form->OneShootDataKeyDown(c);
  }
  int gaugeClock = 0;
};

TEST_F(RunTest, ContinuousRunLogsEverySampleAndReplaysIt) {
  auto& f = *form;
  f.Button1Click();
  EXPECT_EQ(f["Button4"].caption, "停止");
  EXPECT_EQ(desktop.focusMoves, 1) << "the focus moves on after Start";
  readings(30);
  f.Button1Click();
  runMs(500);
  const auto& run = f.runState();
  EXPECT_FALSE(run.recording);
  ASSERT_EQ(run.lastRunSamples, 30);
  EXPECT_EQ(f["Button4"].caption, "開始");
  EXPECT_TRUE(f["CursorPanel"].visible);

  // The file: the two start lines, the range line, a header, then one value
  // line per stored sample, identical to the stored texts.
  const auto lines = ReadLines(f.logFileName());
  ASSERT_EQ(lines.size(), 2u + 1u + 1u + 30u);
  EXPECT_EQ(lines[2], "METER(Bar)= 400 ");
  EXPECT_EQ(lines[3].rfind("date:", 0), 0u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(lines[4 + i], f.sampleTexts()[i]);
    EXPECT_EQ(f.sampleTexts()[i], std::to_string(10 + i) + ".5 Psi");
    EXPECT_EQ(f.sampleValues()[i], 10 + i);
  }
  EXPECT_EQ(f["LabelNowData"].caption, "39.5 Psi");

  // The replay draws the run in lime on the overlay, after the last pen change.
  using Kind = chart::RecordingCanvas::OpKind;
  const auto& ops = imageUp.ops();
  std::size_t lastPen = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == Kind::PenColour) lastPen = i;
  }
  ASSERT_EQ(ops[lastPen].colour, platform::colour::Lime);
  int linesDrawn = 0;
  for (std::size_t i = lastPen; i < ops.size(); ++i) linesDrawn += ops[i].kind == Kind::LineTo;
  EXPECT_EQ(linesDrawn, 29);
  EXPECT_TRUE(f.refreshPending) << "the repaint after the replay removes the live segments";
}

TEST_F(RunTest, ZoomKeyHeldSevenTicksDoublesTheZoom) {
  auto& f = *form;
  keys.press(platform::ArrowKey::Up);
  runMs(60);  // six ticks
  keys.release(platform::ArrowKey::Up);
  runMs(10);
  EXPECT_EQ(f.zoomFactor(), 1);
  keys.press(platform::ArrowKey::Up);
  runMs(70);  // seven ticks
  keys.release(platform::ArrowKey::Up);
  runMs(10);
  EXPECT_EQ(f.zoomFactor(), 2);
  EXPECT_EQ(f["Label14"].caption, "2");
  EXPECT_EQ(f.scaleDivisor(), 3349);
}

TEST_F(RunTest, CursorKeysShowSampleTextAndIndex) {
  auto& f = *form;
  f.Button1Click();
  readings(5);
  f.Button1Click();
  runMs(500);
  ASSERT_TRUE(f["CursorPanel"].visible);
  runMs(10);
  EXPECT_EQ(f["LabelShow"].caption, "10.5 Psi\n0 sec");
  for (int i = 0; i < 3; ++i) {
    keys.press(platform::ArrowKey::Right);
    runMs(20);
    keys.release(platform::ArrowKey::Right);
    runMs(20);
  }
  EXPECT_EQ(f["CursorPanel"].left, 48);
  EXPECT_EQ(f["LabelShow"].caption, "13.5 Psi\n3 sec");
  EXPECT_EQ(f["LabelShow"].left, 50);

  // The next run puts the cursor back on its first sample.
  f.Button1Click();
  readings(5, 20);
  f.Button1Click();
  runMs(500);
  ASSERT_TRUE(f["CursorPanel"].visible);
  runMs(10);
  EXPECT_EQ(f["CursorPanel"].left, 45);
  EXPECT_EQ(f["LabelShow"].caption, "20.5 Psi\n0 sec");
}

TEST_F(RunTest, TriggerModeStartsAtTheLevel) {
  auto& f = *form;
  f.TabbedNotebook1Change(1);
  EXPECT_TRUE(f["OneShootData1"].visible);
  EXPECT_FALSE(f["AreaSel"].visible);
  runMs(500);
  f.OneShootDataClick();
  f.OneShootDataKeyDown(49);   // 1
  f.OneShootDataKeyDown(53);   // 5
  f.Button1Click();
  EXPECT_EQ(f["LabelRec"].caption, "等待觸發 ...");
  EXPECT_FALSE(f["Button4"].enabled);
  EXPECT_EQ(f.runState().triggerLevelMilliPsi, 15000u);
  readings(3, 10);  // 10.5 .. 12.5: below the level
  EXPECT_EQ(f.runState().sampleCount, 0);
  readings(3, 15);  // 15.5 fires
  EXPECT_EQ(f.runState().sampleCount, 3);
  EXPECT_EQ(f["LabelRec"].caption, "記錄中 .....");
  EXPECT_TRUE(f["Button4"].enabled);
  EXPECT_EQ(f.sampleTexts()[0], "15.5 Psi");
}

TEST_F(RunTest, OnePressOfStopEndsARunFedTenReadingsASecond) {
  auto& f = *form;
  // Pressed at every phase of the half-second timer and the gauge's line.
  for (int phase = 0; phase < 500; phase += 30) {
    SCOPED_TRACE("pressed " + std::to_string(phase) + " ms into a half second");
    f.Button1Click();
    gaugeRuns(1000 + phase, 20);
    ASSERT_TRUE(f.runState().recording);
    f.Button1Click();
    gaugeRuns(500, 20);
    EXPECT_FALSE(f.runState().recording);
    EXPECT_EQ(f["Button4"].caption, "開始");
    EXPECT_TRUE(f["CursorPanel"].visible);
  }
}

TEST_F(RunTest, BackEndsARunAndTheFileStopsGrowing) {
  auto& f = *form;
  f.Button1Click();
  gaugeRuns(1000, 20);
  f.ButtonMainClick();
  const std::size_t logged = ReadLines(f.logFileName()).size();
  gaugeRuns(3000, 20);
  EXPECT_FALSE(f.runState().recording);
  EXPECT_EQ(ReadLines(f.logFileName()).size(), logged);
  EXPECT_FALSE(f["CursorPanel"].visible) << "no cursor over the start page";
  // A unit picked on the start page meets no run.
  f.UNITselChange(0);
  gaugeRuns(1000, 20);
  EXPECT_EQ(ReadLines(f.logFileName()).size(), logged);
}

TEST_F(RunTest, ATriggerRunLeftWaitingByBackNeverFires) {
  auto& f = *form;
  f.TabbedNotebook1Change(1);
  gaugeRuns(500, 10);
  typeLevel("50");
  f.Button1Click();
  ASSERT_EQ(f["LabelRec"].caption, "等待觸發 ...");
  gaugeRuns(1000, 10);  // below the level
  f.ButtonMainClick();
  const std::size_t logged = ReadLines(f.logFileName()).size();
  gaugeRuns(20000, 60);  // well above it
  EXPECT_FALSE(f.runState().recording);
  EXPECT_FALSE(f.runState().triggerFired);
  EXPECT_EQ(f.runState().lastRunSamples, 0);
  EXPECT_EQ(ReadLines(f.logFileName()).size(), logged);
}

TEST_F(RunTest, EveryRecordPeriodRecordsAtTheDemoGaugesRate) {
  for (const char* period : {"15", "30", "45", "60"}) {
    SCOPED_TRACE(std::string("record period ") + period);
    create();  // no readings counted from an earlier run
    connectGauge();
    form->Button2Click();
    runMs(500);
    form->AreaSelChange(period);
    const int factor = std::stoi(period) / 15;
    form->Button1Click();
    gaugeRuns(10000, 20, sim::kDemoReadingPeriodMs);
    EXPECT_TRUE(form->runState().recording);
    EXPECT_GE(form->runState().sampleCount, 10000 / sim::kDemoReadingPeriodMs / factor - 1);
  }
}

TEST_F(RunTest, CursorLabelStaysInsideTheChartAtBothEndsOfAFullRun) {
  auto& f = *form;
  f.measureCursorLabel = [](const std::string&) { return std::make_pair(70, 32); };
  f.Button1Click();
  gaugeRuns(9100, 9000, 10);  // above the plot's top (6700 psi at zoom 1), one a tick
  gaugeRuns(500, 9000, 10);
  ASSERT_FALSE(f.runState().recording);
  ASSERT_GE(f.runState().lastRunSamples, 901);
  auto inside = [&] {
    const auto& label = f["LabelShow"];
    EXPECT_GE(label.top, 33) << "not over the mode tabs";
    EXPECT_LE(label.top + 32, 32 + 700);
    EXPECT_GE(label.left, 0);
    EXPECT_LE(label.left + 70, 945) << "not over the buttons right of the chart";
  };
  runMs(10);
  EXPECT_EQ(f["CursorPanel"].left, 45);
  inside();
  keys.press(platform::ArrowKey::Right);
  runMs(10000);
  keys.release(platform::ArrowKey::Right);
  runMs(20);
  EXPECT_EQ(f["CursorPanel"].left, 44 + f.runState().lastRunSamples);
  inside();
}

TEST_F(RunTest, UnpluggedGaugeEndsTheRunByItsWatchdog) {
  auto& f = *form;
  f.Button1Click();
  readings(4);
  port.stop();
  f.PortGone();
  runMs(3000);
  EXPECT_FALSE(f.runState().recording);
  EXPECT_EQ(f.runState().lastRunSamples, 4);
  EXPECT_EQ(ReadLines(f.logFileName()).size(), 4u + 4u);
}

}  // namespace
}  // namespace apptest
