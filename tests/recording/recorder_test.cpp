/*
 * Runs a Recorder on fake controls, clock, dialogs and chart host, with a real log file in a
 * temporary folder. Readings enter through AcceptReading, and timer ticks count stopCountdown down
 * and end the run at zero. A stored sample goes to the arrays, the memo, the labels, the log and
 * the chart; at the end its count moves to lastRunSamples and the host replays the trace. Stop
 * presses, page changes and full storage set the countdown to 1 and leave the closing work to the
 * next tick. Lines the file cannot take are held and written later, ahead of newer ones.
 */
#include "recording/recorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <tuple>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recording/log_file.h"
#include "recording/run_texts.h"
#include "temp_dir.h"

namespace {

using recording::Recorder;
using recording::RunState;
using recording_test::readFile;
using recording_test::TempDir;

// The fields stand in the order of DrawLiveSegment's arguments, and the defaulted comparison lets
// a test check a whole segment at once.
struct Segment {
  int32_t prevIndex, prevHeight, index, height;
  bool operator==(const Segment&) const = default;
};

// Chart and unit stand-in that records what the run asks for.
class FakeHost : public recording::RunHost {
 public:
  // Set in the fixture's constructor body, after the Recorder has been built. DrawTriggerLine and
  // ReplayTrace dereference it, so neither may be called during the Recorder's construction.
  const Recorder* recorder = nullptr;
  int language = 0;
  // The default treats the typed thousandths as Psi already; the trigger level test swaps in a
  // conversion from bar.
  std::function<uint64_t(uint64_t)> unitToPsi = [](uint64_t m) { return m; };  // Psi
  int chartResets = 0;
  std::vector<Segment> segments;
  std::vector<bool> triggerLines;      // clamp flag of each call
  std::vector<uint32_t> triggerLevels;  // level at each call
  std::vector<int32_t> replays;         // LastRunSamples at each replay
  int penSelections = 0;

  int uiLanguage() override { return language; }
  uint64_t UnitToPsi(uint64_t milli) override { return unitToPsi(milli); }
  // A 400 bar gauge at zoom 1: 6700 psi for 606 pixels.
  int32_t PsiToPixels(int32_t psi) override { return static_cast<int32_t>(int64_t{psi} * 606 / 6700); }
  void ResetChart() override { ++chartResets; }
  void DrawLiveSegment(int32_t pi, int32_t ph, int32_t i, int32_t h) override { segments.push_back({pi, ph, i, h}); }
  void DrawTriggerLine(bool clamp) override {
    triggerLines.push_back(clamp);
    // The level is read during the call, which shows that the run sets it before it asks for the
    // line.
    triggerLevels.push_back(recorder->state().triggerLevelMilliPsi);
  }
  // Notes the count at the moment of the replay: lastRunSamples has to be set before the host is
  // called, or the old run's length would be recorded here.
  void ReplayTrace() override { replays.push_back(recorder->state().lastRunSamples); }
  void UseLiveTracePen() override { ++penSelections; }
};

// The dot makes a fixed ":" in labelTime show up. The header line in the log keeps its colons with
// this same clock.
class DottedClock : public platform::FakeClock {
 public:
  std::string timeSeparator() override { return "."; }
};

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    host.recorder = &rec;
    // Just a caption: the period factor stays 0 until a handler or the start of a run sets it.
    areaSel.caption = "15";
    oneShootData1.caption = "0";
    labelRec.caption = "...";
    labelShow.visible = cursorPanel.visible = false;
    edit1.visible = false;
    button4.caption = "開始";
  }

  const RunState& st() const { return rec.state(); }
  void setPeriod(const std::string& text) {
    areaSel.caption = text;
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper alone; the
    // calling test carries on.
    ASSERT_TRUE(rec.AreaSelExit());
  }
  void toTriggerMode(const std::string& level) {
    // Passing "Continuous Mode" turns trigger mode on, and passing "Trigger Mode" turns it off
    // again.
    rec.TabbedNotebook1Change("Continuous Mode");
    // Counts down without moving the clock, so header times in the tests depend on ticks() and
    // explicit advances alone.
    rec.countdownTick();  // the switch's pending stop runs out
    // The level is merely typed here; it is converted when the run starts.
    oneShootData1.caption = level;
  }
  // One reading as the receive pump hands it over.
  void reading(int32_t psi) { rec.AcceptReading(psi, std::to_string(psi) + " Psi"); }
  // One tick stands for half a second of clock time, and the clock moves before the handler runs.
  // Five ticks are therefore 2.5 seconds.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(500);
      rec.SystemOneSecTimerTimer();
    }
  }
  std::vector<std::string> logLines() { return recording::SplitLines(readFile(log.fileName())); }
  std::vector<std::string> memo3Lines() const { return {memo3.lines().begin(), memo3.lines().end()}; }

  TempDir dir;
  DottedClock clock;
  platform::FakeDesktop desktop;
  platform::FakeDialogs dialogs;
  FakeHost host;
  recording::LogFile log{clock, dir.file("memo.log")};
  platform::Control button4, labelRec, labelTime, labelNowData, areaSel, oneShootData1, label2, label4, labelUnit1,
      labelShow, cursorPanel, edit1;
  platform::Memo memo3;
  // Declared last because it works on the members above by reference: it is built after them and
  // destroyed before them.
  Recorder rec{{button4, labelRec, labelTime, labelNowData, areaSel, oneShootData1, label2, label4, labelUnit1,
                labelShow, cursorPanel, edit1, memo3},
               host,
               log,
               clock,
               desktop,
               dialogs};
};

TEST_F(RecorderTest, StartSetsUpAContinuousRun) {
  setPeriod("30");
  memo3.add("old line");
  rec.state().cursorX = 300;
  const int resets = host.chartResets;
  rec.Button1Click();
  EXPECT_TRUE(st().recording);
  // A start grants 5 ticks whatever the period. The factor enters with the first stored sample,
  // which would set 2 * 5 = 10 here.
  EXPECT_EQ(st().stopCountdown, 5);
  EXPECT_EQ(st().cursorX, 45);
  EXPECT_EQ(st().lastRunSamples, 0);
  EXPECT_EQ(st().periodFactor, 2);
  EXPECT_EQ(host.chartResets, resets + 1);
  EXPECT_EQ(memo3.size(), 0u);
  EXPECT_EQ(button4.caption, "停止");
  EXPECT_TRUE(button4.enabled);
  EXPECT_FALSE(areaSel.enabled);
  EXPECT_EQ(labelRec.caption, "記錄中 .....");
  EXPECT_TRUE(edit1.visible);
  EXPECT_EQ(desktop.focusMoves, 1);
  // A start appends a header and leaves the language line to others.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"date:2026/12/14,time:14:03:07 "}));
  EXPECT_TRUE(host.triggerLines.empty());
}

TEST_F(RecorderTest, TextsFollowTheLanguageAtTheMomentOfWriting) {
  host.language = 1;
  rec.Button1Click();
  EXPECT_EQ(button4.caption, "Stop");
  EXPECT_EQ(labelRec.caption, "Recording .....");
  rec.Button1Click();
  // The language changes between the press and the tick. The closing captions are written in the
  // tick, so they come out in Chinese.
  host.language = 0;
  ticks(1);
  EXPECT_EQ(button4.caption, "開始");
  EXPECT_EQ(labelRec.caption, "...");

  host.language = 1;
  toTriggerMode("5");
  rec.Button1Click();
  EXPECT_EQ(labelRec.caption, "Waiting for trigger...");
  reading(5);
  EXPECT_EQ(labelRec.caption, "Recording .....");
}

TEST_F(RecorderTest, ContinuousRunStoresEveryPeriodFactorthReading) {
  struct Row {
    std::string period;
    int32_t factor;
  };
  // The factor is the period divided by 15, so 45 stores readings 3, 6, 9 and 12.
  for (const Row& row : std::vector<Row>{{"15", 1}, {"30", 2}, {"45", 3}, {"60", 4}}) {
    SCOPED_TRACE(row.period);
    setPeriod(row.period);
    ASSERT_EQ(st().periodFactor, row.factor);
    // All four rows append to the same log, so the lines of one run are counted from where the
    // previous one ended.
    const std::size_t logBefore = logLines().size();
    rec.Button1Click();
    // Twelve is a multiple of all four factors. No reading is left over, which matters because the
    // reading count carries on into the next run.
    for (int psi = 1; psi <= 12; ++psi) reading(psi * 100);
    const int32_t expected = 12 / row.factor;
    ASSERT_EQ(st().sampleCount, expected);
    std::vector<std::string> stored;
    for (int32_t i = 0; i < expected; ++i) {
      const int32_t psi = (i + 1) * row.factor * 100;
      EXPECT_EQ(rec.sampleValues()[i], psi);
      EXPECT_EQ(rec.sampleTexts()[i], std::to_string(psi) + " Psi");
      stored.push_back(std::to_string(psi) + " Psi");
    }
    EXPECT_EQ(memo3Lines(), stored);
    EXPECT_EQ(labelNowData.caption, "1200 Psi");
    // The last reading was stored and set the watchdog to factor * 5, for example 15 ticks at a
    // period of 45.
    EXPECT_EQ(st().stopCountdown, row.factor * 5);
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), logBefore + 1 + expected);
    EXPECT_EQ(std::vector<std::string>(lines.end() - expected, lines.end()), stored);

    rec.Button1Click();
    ticks(1);
    EXPECT_FALSE(st().recording);
    EXPECT_EQ(st().lastRunSamples, expected);
    EXPECT_EQ(st().sampleCount, 0);
    EXPECT_EQ(host.replays.back(), expected);
    EXPECT_TRUE(cursorPanel.visible);
    EXPECT_TRUE(labelShow.visible);
    EXPECT_TRUE(areaSel.enabled);
    EXPECT_EQ(button4.caption, "開始");
    EXPECT_EQ(labelRec.caption, "...");
    EXPECT_EQ(st().cursorX, 45);
  }
}

TEST_F(RecorderTest, LabelTimeShowsTheSampleTimeWithTheSystemSeparator) {
  rec.Button1Click();
  clock.local.hour = 9;
  clock.local.minute = 5;
  clock.local.second = 3;
  reading(10);
  EXPECT_EQ(labelTime.caption, "09.05.03");
  // Twelve hours and 61 seconds after 09:05:03 is 21:06:04; the first check covers the leading
  // zeros.
  clock.advance(3600'000 * 12 + 61'000);
  reading(11);
  EXPECT_EQ(labelTime.caption, "21.06.04");
}

TEST_F(RecorderTest, EachStoredSampleKeepsTheLocalTimeLabelTimeShows) {
  setPeriod("30");  // every second reading is stored
  rec.Button1Click();
  // The expected times come from a second clock moved by the same steps, not from the one the
  // Recorder reads.
  platform::FakeClock expected;  // the same start time, moved in step
  std::vector<platform::LocalTime> storedAt;
  for (int i = 1; i <= 6; ++i) {
    clock.advance(1234);
    expected.advance(1234);
    reading(100 + i);
    // With factor 2 readings 2, 4 and 6 are stored, which gives the texts 102, 104 and 106, or 102
    // + 2 * k below.
    if (i % 2 == 0) storedAt.push_back(expected.local);
  }
  ASSERT_EQ(st().sampleCount, 3);
  for (std::size_t k = 0; k < storedAt.size(); ++k) {
    const platform::LocalTime& t = rec.sampleTimes()[k];
    const platform::LocalTime& e = storedAt[k];
    EXPECT_EQ(std::tie(t.day, t.hour, t.minute, t.second, t.millisecond, t.utcOffsetSeconds),
              std::tie(e.day, e.hour, e.minute, e.second, e.millisecond, e.utcOffsetSeconds))
        << "sample " << k;
    EXPECT_EQ(rec.sampleTexts()[k], std::to_string(102 + 2 * k) + " Psi");
  }
  const platform::LocalTime& last = rec.sampleTimes()[2];
  char shown[16];
  std::snprintf(shown, sizeof shown, "%02d.%02d.%02d", last.hour, last.minute, last.second);
  EXPECT_EQ(labelTime.caption, shown);
}

TEST_F(RecorderTest, FirstSampleDrawsNoSegmentTheSecondJoinsZeroToOne) {
  rec.Button1Click();
  reading(1451);
  EXPECT_TRUE(host.segments.empty());
  reading(2902);
  ASSERT_EQ(host.segments.size(), 1u);
  // 1451 * 606 / 6700 is 131 and 2902 * 606 / 6700 is 262, both cut to whole pixels. A segment
  // needs two ends, so the first sample alone draws nothing.
  EXPECT_EQ(host.segments[0], (Segment{0, 131, 1, 262}));
}

TEST_F(RecorderTest, ReadingsBeyondTheChartAreStoredWithTheirTrueValue) {
  rec.Button1Click();
  reading(0);
  reading(100000);
  reading(-20000);
  EXPECT_EQ(rec.sampleValues()[1], 100000);
  EXPECT_EQ(rec.sampleValues()[2], -20000);
  ASSERT_EQ(host.segments.size(), 2u);
  // The fake host would answer 9044 pixels for 100000 psi and -1808 for -20000. The Recorder
  // limits the heights to 606 and -63 before drawing, while the stored values stay as read.
  EXPECT_EQ(host.segments[0], (Segment{0, 0, 1, 606}));
  EXPECT_EQ(host.segments[1], (Segment{1, 606, 2, -63}));
}

TEST_F(RecorderTest, TheWholeSampleTextIsStored) {
  rec.Button1Click();
  const std::string longText = "123456789.123456789 Kg/cm2 and more text";
  // The text is kept as handed over and not rebuilt from the value 7, so the two may differ.
  rec.AcceptReading(7, longText);
  EXPECT_EQ(rec.sampleTexts()[0], longText);
  EXPECT_EQ(labelNowData.caption, longText);
  EXPECT_EQ(logLines().back(), longText);
}

TEST_F(RecorderTest, LinesWithoutAReadingAndReadingsWhileIdleChangeNothing) {
  reading(10);
  reading(20);
  EXPECT_EQ(st().readingCounter, 0);
  EXPECT_EQ(memo3.size(), 0u);
  // The file first comes into being with the header of a started run, not with the Recorder
  // itself.
  EXPECT_FALSE(std::filesystem::exists(log.fileName()));
  EXPECT_EQ(labelNowData.caption, "");

  rec.Button1Click();
  // kNoReading marks a text without a value. Even in a run it moves neither the reading count nor
  // the sample count.
  rec.AcceptReading(Recorder::kNoReading, "400 Bar");
  EXPECT_EQ(st().readingCounter, 0);
  EXPECT_EQ(st().sampleCount, 0);
  EXPECT_EQ(st().stopCountdown, 5);
}

TEST_F(RecorderTest, ContinuousWatchdogEndsARunWithoutSamples) {
  setPeriod("60");
  rec.Button1Click();
  // At factor 4 three readings store nothing, so the 5 ticks from the start are not refreshed.
  for (int i = 0; i < 3; ++i) reading(5);  // not enough for a sample
  ticks(4);
  EXPECT_TRUE(st().recording);
  ticks(1);  // 5 ticks after Start, whatever the period
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 0);
  EXPECT_FALSE(cursorPanel.visible);
  EXPECT_EQ(host.replays, (std::vector<int32_t>{0}));
  EXPECT_EQ(st().readingCounter, 3);

  // The count carries over: the next run's first reading is its first sample.
  rec.Button1Click();
  reading(77);
  EXPECT_EQ(st().sampleCount, 1);
  EXPECT_EQ(rec.sampleValues()[0], 77);
  // The stored sample sets the watchdog to 4 * 5 = 20.
  EXPECT_EQ(st().stopCountdown, 20);
}

TEST_F(RecorderTest, ContinuousWatchdogWaitsPeriodFactorTimesFiveTicksAfterASample) {
  setPeriod("45");
  rec.Button1Click();
  // The third reading is the first sample and sets 3 * 5 = 15 ticks. The run therefore lives
  // through 14 and ends at the fifteenth.
  for (int i = 0; i < 3; ++i) reading(5);
  ASSERT_EQ(st().sampleCount, 1);
  reading(5);
  reading(5);  // counted, but no sample: no refresh
  ticks(14);
  EXPECT_TRUE(st().recording);
  ticks(1);
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 1);
}

TEST_F(RecorderTest, TriggerLevelZeroFiresAtTheFirstReadingOfZeroOrMore) {
  toTriggerMode("0");
  rec.Button1Click();
  EXPECT_EQ(st().periodFactor, 1);
  EXPECT_FALSE(oneShootData1.enabled);
  // While the run waits for its trigger the button is disabled; the reading that fires enables it
  // as Stop.
  EXPECT_FALSE(button4.enabled);
  EXPECT_EQ(labelRec.caption, "等待觸發 ...");
  EXPECT_TRUE(st().triggerArmed);
  EXPECT_FALSE(st().triggerFired);
  EXPECT_EQ(host.triggerLines, (std::vector<bool>{false}));
  EXPECT_EQ(host.penSelections, 1);
  EXPECT_EQ(logLines().back(), "date:2026/12/14,time:14:03:07 ");

  reading(-3);
  reading(-1);
  EXPECT_EQ(st().sampleCount, 0);
  EXPECT_FALSE(st().triggerFired);
  // The reading that fires is itself the first sample. From then on the level is not consulted, so
  // the -2 below is stored too.
  reading(0);
  EXPECT_TRUE(st().triggerFired);
  EXPECT_TRUE(button4.enabled);
  EXPECT_EQ(labelRec.caption, "記錄中 .....");
  reading(-2);  // stored once fired
  ASSERT_EQ(st().sampleCount, 2);
  EXPECT_EQ(rec.sampleValues()[0], 0);
  EXPECT_EQ(rec.sampleValues()[1], -2);
}

TEST_F(RecorderTest, TriggerLevelsCompareInWholePsi) {
  struct Row {
    std::string typed;
    std::function<uint64_t(uint64_t)> unit;
    uint32_t level;
    int32_t below, fires;
  };
  auto psi = [](uint64_t m) { return m; };
  auto bar = [](uint64_t m) {
    return static_cast<uint64_t>(static_cast<long double>(m) * static_cast<long double>(14.5037738));
  };
  // 1.5 bar is 1500 * 14.5037738 = 21755 thousandths of a psi after cutting. The comparison drops
  // the thousandths as well, so 21 psi fires although it lies below 21.755. In the same way 0.9
  // psi becomes 0 and fires at 0.
  const std::vector<Row> rows = {
      {"1.5", psi, 1500, 0, 1},
      {"1.5", bar, 21755, 20, 21},
      {"0.9", psi, 900, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed + " -> " + std::to_string(row.level));
    host.unitToPsi = row.unit;
    toTriggerMode(row.typed);
    rec.Button1Click();
    EXPECT_EQ(st().triggerLevelMilliPsi, row.level);
    EXPECT_EQ(host.triggerLevels.back(), row.level);
    // The typed text stays in its own unit; the converted level lives in the state.
    EXPECT_EQ(oneShootData1.caption, row.typed);
    reading(row.below);
    EXPECT_FALSE(st().triggerFired);
    EXPECT_EQ(st().sampleCount, 0);
    reading(row.fires);
    EXPECT_TRUE(st().triggerFired);
    EXPECT_EQ(st().sampleCount, 1);
    EXPECT_EQ(rec.sampleValues()[0], row.fires);
    rec.Button1Click();
    ticks(1);
    ASSERT_FALSE(st().recording);
    rec.TabbedNotebook1Change("Trigger Mode");  // back to continuous for the next row
  }
}

TEST_F(RecorderTest, TriggerWatchdogIsRefreshedByEveryReading) {
  toTriggerMode("100");
  rec.Button1Click();
  // Ten rounds make 40 ticks, far beyond the 5 a silent run is given. Unlike in continuous mode, a
  // reading that is not stored refreshes the watchdog as well.
  for (int i = 0; i < 10; ++i) {  // readings below the level keep the run waiting
    reading(50);
    ticks(4);
  }
  EXPECT_TRUE(st().recording);  // 4 ticks since the last reading
  EXPECT_FALSE(button4.enabled);
  ticks(1);  // 5 ticks without a reading
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 0);
  EXPECT_TRUE(button4.enabled);
  EXPECT_EQ(button4.caption, "開始");
  EXPECT_FALSE(cursorPanel.visible);
  EXPECT_TRUE(oneShootData1.enabled);
}

TEST_F(RecorderTest, TriggerRunWithoutReadingsEndsAfterFiveTicks) {
  toTriggerMode("10");
  rec.Button1Click();
  ticks(4);
  EXPECT_TRUE(st().recording);
  ticks(1);
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 0);
}

TEST_F(RecorderTest, OnePressOfStopEndsTheRunAtTheNextTickWhateverArrivesFirst) {
  rec.Button1Click();
  reading(1);
  rec.Button1Click();
  // The second press does not end the run itself; it sets the countdown to 1 and the next tick
  // does the rest.
  EXPECT_EQ(st().stopCountdown, 1);
  EXPECT_EQ(st().cursorX, 45);
  reading(2);  // still stored, but the stop stands
  reading(3);
  EXPECT_EQ(st().stopCountdown, 1);
  ticks(1);
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 3);
  EXPECT_EQ(button4.caption, "開始");

  // The next run's watchdog is refreshed by its samples again.
  rec.Button1Click();
  // The start lifts the standing stop. If that mark survived, the reading three ticks later could
  // not bring the countdown back from 2 to 5.
  EXPECT_EQ(st().stopCountdown, 5);
  ticks(3);
  reading(4);
  EXPECT_EQ(st().stopCountdown, 5);
  ticks(4);
  EXPECT_TRUE(st().recording);
}

TEST_F(RecorderTest, InATriggerRunNoReadingCancelsAStop) {
  toTriggerMode("10");
  rec.Button1Click();
  reading(10);
  rec.Button1Click();
  ASSERT_EQ(st().stopCountdown, 1);
  reading(3);
  reading(12);
  EXPECT_EQ(st().stopCountdown, 1);
  ticks(1);
  EXPECT_FALSE(st().recording);
  // Readings 10, 3 and 12 are all stored: after firing, a value below the level counts, and so do
  // those that arrive between the press and the tick.
  EXPECT_EQ(st().lastRunSamples, 3);
}

TEST_F(RecorderTest, AWaitingTriggerRunLeftByAPageChangeNeverFires) {
  toTriggerMode("100");
  rec.Button1Click();
  reading(50);
  const std::size_t logged = logLines().size();
  rec.requestStop();  // back to the start page
  rec.clearSamples();
  // The run is still recording at this point, so the stop request itself has to keep the trigger
  // from firing.
  reading(150);  // before the tick: at the level, but the page is gone
  EXPECT_FALSE(st().triggerFired);
  EXPECT_EQ(st().stopCountdown, 1);
  ticks(1);
  EXPECT_FALSE(st().recording);
  // Forty more readings at the level check that neither the trigger nor the run comes back to life
  // afterwards.
  for (int i = 0; i < 40; ++i) {
    reading(150);
    ticks(1);
  }
  EXPECT_FALSE(st().triggerFired);
  EXPECT_EQ(st().lastRunSamples, 0);
  EXPECT_FALSE(cursorPanel.visible);
  EXPECT_EQ(logLines().size(), logged);
}

TEST_F(RecorderTest, RunStopsAfterThe901stSample) {
  rec.Button1Click();
  for (int i = 0; i < 900; ++i) reading(i);
  EXPECT_EQ(st().stopCountdown, 5);
  // Samples 1 to 900 refresh the watchdog to 5. The 901st is stored and asks for the stop instead,
  // setting it to 1.
  reading(900);
  EXPECT_EQ(st().sampleCount, 901);
  EXPECT_EQ(st().stopCountdown, 1);
  ticks(1);
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 901);
  EXPECT_EQ(host.replays.back(), 901);
}

TEST_F(RecorderTest, OneMoreSampleFitsBeforeTheTickAndLaterOnesAreDropped) {
  rec.Button1Click();
  // The storage holds 902 samples: the 901st asks for the stop and leaves one more place for a
  // reading that arrives before the tick.
  for (int i = 0; i < 902; ++i) reading(i);
  EXPECT_EQ(st().sampleCount, 902);
  EXPECT_EQ(st().stopCountdown, 1);
  const std::size_t logSize = logLines().size();
  // A reading without a place is dropped as a whole. Label, memo, log and chart stay at the 902nd
  // sample, so they keep agreeing with the arrays.
  for (int i = 0; i < 20; ++i) reading(5000 + i);
  EXPECT_EQ(st().sampleCount, 902);
  EXPECT_EQ(st().stopCountdown, 1);
  EXPECT_EQ(rec.sampleValues().size(), 902u);
  EXPECT_EQ(rec.sampleTexts().size(), 902u);
  EXPECT_EQ(rec.sampleValues()[901], 901);
  EXPECT_EQ(rec.sampleTexts()[901], "901 Psi");
  EXPECT_EQ(labelNowData.caption, "901 Psi");
  EXPECT_EQ(memo3.size(), 902u);
  EXPECT_EQ(logLines().size(), logSize);
  // One segment fewer than samples, since the first has nothing to join to.
  EXPECT_EQ(host.segments.size(), 901u);
  ticks(1);
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 902);
}

TEST_F(RecorderTest, ATriggerRunAlsoKeepsWithinTheStorage) {
  toTriggerMode("0");
  rec.Button1Click();
  for (int i = 0; i < 950; ++i) reading(1);
  EXPECT_EQ(st().sampleCount, 902);
  EXPECT_EQ(st().stopCountdown, 1);
  ticks(1);
  EXPECT_EQ(st().lastRunSamples, 902);
}

TEST_F(RecorderTest, ModeSwitchDuringARunEndsItWithoutReplayOrCursor) {
  rec.Button1Click();
  for (int i = 0; i < 5; ++i) reading(i);
  const int resets = host.chartResets;
  rec.TabbedNotebook1Change("Continuous Mode");
  // A mode switch ends the recording at once, unlike a press of Stop. Captions and replay still
  // wait for the tick, so the button keeps its old text until then.
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().stopCountdown, 1);
  EXPECT_TRUE(st().triggerMode);
  EXPECT_FALSE(st().triggerArmed);
  EXPECT_EQ(st().periodFactor, 1);
  // The samples are cleared before the tick, so the run closes with a length of 0 and no cursor is
  // shown.
  EXPECT_EQ(st().sampleCount, 0);
  EXPECT_EQ(host.chartResets, resets + 1);
  EXPECT_FALSE(label2.visible);
  EXPECT_FALSE(areaSel.visible);
  EXPECT_TRUE(label4.visible);
  EXPECT_TRUE(labelUnit1.visible);
  EXPECT_TRUE(oneShootData1.visible);
  reading(42);  // no longer accepted
  EXPECT_EQ(st().sampleCount, 0);
  EXPECT_EQ(button4.caption, "停止");
  ticks(1);
  EXPECT_EQ(st().lastRunSamples, 0);
  EXPECT_EQ(host.replays, (std::vector<int32_t>{0}));
  EXPECT_FALSE(cursorPanel.visible);
  EXPECT_FALSE(labelShow.visible);
  EXPECT_EQ(button4.caption, "開始");
}

TEST_F(RecorderTest, SwitchingBackToContinuousRereadsThePeriod) {
  setPeriod("45");
  rec.TabbedNotebook1Change("連續記錄模式");  // the Chinese caption of the continuous page
  EXPECT_TRUE(st().triggerMode);
  // Trigger mode counts each reading, so the factor drops to 1. The box still holds "45", from
  // which the way back restores 3.
  EXPECT_EQ(st().periodFactor, 1);
  rec.TabbedNotebook1Change("Trigger Mode");
  EXPECT_FALSE(st().triggerMode);
  EXPECT_EQ(st().periodFactor, 3);
  EXPECT_TRUE(label2.visible);
  EXPECT_TRUE(areaSel.visible);
  EXPECT_FALSE(label4.visible);
  EXPECT_FALSE(labelUnit1.visible);
  EXPECT_FALSE(oneShootData1.visible);
  rec.TabbedNotebook1Change("continuous mode");  // exact comparison only
  EXPECT_FALSE(st().triggerMode);
}

TEST_F(RecorderTest, StartWhileAModeSwitchStopIsPendingBeginsANewRun) {
  rec.Button1Click();
  reading(1);
  rec.TabbedNotebook1Change("Continuous Mode");
  // The switch has already ended the recording, so this press starts a run instead of stopping
  // one. Its 5 ticks replace the pending 1, which would otherwise end the new run at the next
  // tick.
  rec.Button1Click();
  EXPECT_TRUE(st().recording);
  EXPECT_TRUE(st().triggerMode);
  EXPECT_EQ(st().stopCountdown, 5);
  ticks(1);
  EXPECT_TRUE(st().recording);
}

TEST_F(RecorderTest, RecordPeriodIsClampedToWhatTheWatchdogCanCount) {
  struct Row {
    std::string text;
    int32_t factor;
  };
  // The quotient is cut and held between 1 and 51: "14" gives 0 and "-30" gives -2, both raised to
  // 1, while 780 / 15 = 52 is lowered to 51. A factor of 51 makes 51 * 5 = 255 ticks.
  const std::vector<Row> rows = {{"15", 1}, {"30", 2},  {"45", 3},   {"60", 4},   {"6", 1},
                                 {"0", 1},  {"14", 1},  {"-30", 1},  {" 30", 2},  {"+75", 5},
                                 {"765", 51}, {"779", 51}, {"780", 51}, {"2147483647", 51}};
  for (const Row& row : rows) {
    areaSel.caption = row.text;
    EXPECT_TRUE(rec.AreaSelExit()) << row.text;
    EXPECT_EQ(st().periodFactor, row.factor) << row.text;
  }
  EXPECT_TRUE(dialogs.messages.empty());

  // The largest factor still ends a silent run: 255 ticks after a sample.
  rec.Button1Click();
  reading(1);
  // These 50 readings and the one before make 51, so the last of them is the first stored sample
  // and sets the 255.
  for (int i = 0; i < 50; ++i) reading(1);
  EXPECT_EQ(st().stopCountdown, 255);
  ticks(254);
  EXPECT_TRUE(st().recording);
  ticks(1);
  EXPECT_FALSE(st().recording);
}

TEST_F(RecorderTest, TypingAPeriodDigitByDigitWorks) {
  // A half-typed "6" gives 6 / 15 = 0 and is raised to 1, so typing on to "60" brings no error in
  // between.
  areaSel.caption = "6";
  EXPECT_TRUE(rec.AreaSelChange());
  EXPECT_EQ(st().periodFactor, 1);
  areaSel.caption = "60";
  EXPECT_TRUE(rec.AreaSelChange());
  EXPECT_EQ(st().periodFactor, 4);
}

TEST_F(RecorderTest, APeriodThatIsNoIntegerShowsTheConversionErrorAndChangesNothing) {
  setPeriod("30");
  rec.Button1Click();
  // Four readings at factor 2 leave two samples, because the cursor panel is shown only after a
  // run that stored something.
  for (int i = 0; i < 4; ++i) reading(1);
  rec.Button1Click();
  ticks(1);
  ASSERT_EQ(st().lastRunSamples, 2);
  ASSERT_TRUE(cursorPanel.visible);
  const int resets = host.chartResets;
  // A leading blank is accepted but a trailing one is not. 2147483648 is one beyond the 32-bit
  // range, and "$1E" shows that hexadecimal is refused. Each text brings one message, eight in
  // total.
  for (const std::string text : {"abc", "", "15x", "1 5", "30 ", "2147483648", "-", "$1E"}) {
    areaSel.caption = text;
    EXPECT_FALSE(rec.AreaSelExit()) << text;
    EXPECT_EQ(dialogs.messages.back(), "'" + text + "' is not a valid integer value");
  }
  EXPECT_EQ(dialogs.messages.size(), 8u);
  EXPECT_EQ(st().periodFactor, 2);
  EXPECT_EQ(host.chartResets, resets);
  EXPECT_TRUE(cursorPanel.visible);  // exit leaves the cursor
  areaSel.caption = "x";
  EXPECT_FALSE(rec.AreaSelChange());
  EXPECT_FALSE(cursorPanel.visible);  // change hides it before converting
  EXPECT_EQ(st().periodFactor, 2);
  EXPECT_EQ(host.chartResets, resets);
  EXPECT_EQ(dialogs.messages.back(), "'x' is not a valid integer value");
}

TEST_F(RecorderTest, PeriodChangeHidesTheCursorAndResetsTheChart) {
  rec.Button1Click();
  reading(1);
  rec.Button1Click();
  ticks(1);
  ASSERT_TRUE(cursorPanel.visible);
  const int resets = host.chartResets;
  areaSel.caption = "45";
  EXPECT_TRUE(rec.AreaSelChange());
  EXPECT_FALSE(cursorPanel.visible);
  EXPECT_FALSE(labelShow.visible);
  // A valid change resets the chart once; the failed conversions in the test above leave it alone.
  EXPECT_EQ(host.chartResets, resets + 1);
  EXPECT_EQ(st().periodFactor, 3);
}

TEST_F(RecorderTest, LabelRecBlinksOnlyWhileRecording) {
  labelRec.visible = true;
  ticks(3);
  EXPECT_TRUE(labelRec.visible);
  rec.Button1Click();
  std::vector<bool> seen;
  // A reading in each round renews the watchdog, since the ticks here add up to more than the 5 a
  // silent run lasts.
  for (int i = 0; i < 4; ++i) {
    reading(1);
    ticks(1);
    seen.push_back(labelRec.visible);
  }
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
  reading(1);
  ticks(1);
  ASSERT_FALSE(labelRec.visible);
  rec.Button1Click();
  ticks(1);  // the run ends in this tick: no toggle after it
  EXPECT_FALSE(st().recording);
  EXPECT_FALSE(labelRec.visible);
  ticks(2);
  EXPECT_FALSE(labelRec.visible);
}

TEST_F(RecorderTest, PortDetectionRunsBetweenCountdownAndBlink) {
  std::vector<std::string> order;
  rec.Button1Click();
  // The second press leaves a countdown of 1. The tick runs it out first, so the callback already
  // sees the run ended.
  rec.Button1Click();
  rec.SystemOneSecTimerTimer([&] {
    order.push_back(st().recording ? "detect while recording" : "detect after stop");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"detect after stop"}));
}

TEST_F(RecorderTest, EveryStartWritesAHeaderEvenWithoutSamples) {
  rec.Button1Click();
  ticks(5);
  // Five ticks of half a second plus 60 seconds are 62.5 seconds, which puts the second header at
  // 14:04:09.
  clock.advance(60'000);
  rec.Button1Click();
  ticks(5);
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{"date:2026/12/14,time:14:03:07 ", "date:2026/12/14,time:14:04:09 "}));
}

TEST_F(RecorderTest, AnUnwritableLogDoesNotStopTheRun) {
  std::filesystem::create_directory(log.fileName());  // a folder where the file should be
  rec.Button1Click();
  reading(5);
  reading(6);
  EXPECT_EQ(st().sampleCount, 2);
  EXPECT_EQ(labelNowData.caption, "6 Psi");
  // The failed writes hold nothing else back: samples, label and chart proceed as with a working
  // file.
  EXPECT_EQ(host.segments.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(log.fileName()));
  rec.Button1Click();
  ticks(1);
  EXPECT_EQ(st().lastRunSamples, 2);
}

TEST_F(RecorderTest, SamplesTheFileCouldNotTakeAreWrittenInOrderOnceItCan) {
  // The record file lives in a folder that goes away during the run.
  const std::filesystem::path folder = dir.path() / "records";
  std::filesystem::create_directory(folder);
  log.setFileName((folder / "run.log").string());
  rec.Button1Click();
  reading(1);
  ASSERT_EQ(labelRec.caption, "記錄中 .....");
  std::filesystem::remove_all(folder);
  reading(2);
  EXPECT_EQ(labelRec.caption, "記錄檔無法寫入 ...");
  reading(3);
  // The failed lines still counted as samples, so reading 3 set the countdown to 5 and three ticks
  // leave 2.
  ticks(3);
  // The run and its watchdog go on as before.
  EXPECT_TRUE(st().recording);
  EXPECT_EQ(st().sampleCount, 3);
  EXPECT_EQ(st().stopCountdown, 2);
  EXPECT_EQ(rec.unwrittenLines(), 2u);

  // The folder is back: the next sample brings the file up to date first.
  std::filesystem::create_directory(folder);
  reading(4);
  // The header and "1 Psi" went away with the old folder. Only lines that were still held are
  // written, followed by the new one.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"2 Psi", "3 Psi", "4 Psi"}));
  EXPECT_EQ(labelRec.caption, "記錄中 .....");
  EXPECT_EQ(rec.unwrittenLines(), 0u);

  // An outage at the end of a run: the tick writes what waits, also after
  // the run has ended; the notice speaks the language of the moment.
  host.language = 1;
  std::filesystem::remove_all(folder);
  reading(5);
  EXPECT_EQ(labelRec.caption, "Cannot write the file ...");
  rec.Button1Click();
  ticks(1);
  ASSERT_FALSE(st().recording);
  EXPECT_EQ(labelRec.caption, "Not written: 1 held") << "the held line is still said after the run";
  std::filesystem::create_directory(folder);
  ticks(1);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"5 Psi"}));
  EXPECT_EQ(labelRec.caption, "...");

  // A run that starts while the file cannot be written says so at once, and
  // its header comes first once the file takes lines again.
  std::filesystem::remove_all(folder);
  toTriggerMode("0");
  rec.Button1Click();
  EXPECT_EQ(labelRec.caption, "Cannot write the file ...");
  reading(6);  // fires the trigger: the notice stays
  EXPECT_EQ(labelRec.caption, "Cannot write the file ...");
  std::filesystem::create_directory(folder);
  ticks(1);
  // The run began five ticks, or 2.5 seconds, after 14:03:07, and the file took the line one tick
  // later at 14:03:10. The header shows 14:03:09, so its text is fixed at the start of the run and
  // held as it is.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"date:2026/12/14,time:14:03:09 ", "6 Psi"}));
  EXPECT_EQ(labelRec.caption, "Recording .....");
}

TEST_F(RecorderTest, HeldLinesBeyondTheLimitAreDroppedOldestFirstAndSaidSo) {
  log.setFileName((dir.path() / "gone" / "run.log").string());
  // Runs (a header and its values each) until the limit is reached ...
  int psi = 0;
  while (rec.unwrittenLines() < Recorder::kMaxUnwrittenLines) {
    if (!st().recording) rec.Button1Click();
    reading(++psi);
    // A run asks for its stop at the 901st sample. The tick ends it, and the next round starts
    // another, so a full run adds 902 lines with its header.
    if (st().stopRequested) ticks(1);
  }
  EXPECT_EQ(rec.droppedLines(), 0u);
  // ... then five readings more in a run, which drop the five oldest.
  if (!st().recording || st().sampleCount > 800) {
    if (st().recording) rec.Button1Click();
    ticks(1);
    rec.Button1Click();
  }
  ASSERT_TRUE(st().recording);
  // Taken after the possible restart, because the new run's header also pushes out a held line.
  const std::size_t dropped = rec.droppedLines();
  for (int i = 0; i < 5; ++i) reading(++psi);
  EXPECT_EQ(rec.unwrittenLines(), Recorder::kMaxUnwrittenLines);
  EXPECT_EQ(rec.droppedLines(), dropped + 5);
  const std::string said = "無法寫入：已捨棄 " + std::to_string(dropped + 5) + " 行";
  EXPECT_EQ(labelRec.caption, said) << "during the run";
  rec.Button1Click();
  ticks(1);
  ASSERT_FALSE(st().recording);
  EXPECT_EQ(labelRec.caption, said) << "after the run";
  // The folder is back: everything kept is written, oldest first, and the
  // count of dropped lines ends.
  std::filesystem::create_directory(dir.path() / "gone");
  ticks(1);
  EXPECT_EQ(rec.unwrittenLines(), 0u);
  EXPECT_EQ(rec.droppedLines(), 0u);
  EXPECT_EQ(labelRec.caption, "...");
  const auto written = logLines();
  // Exactly the limit is written back: the five readings displaced older lines and added none to
  // the total.
  ASSERT_EQ(written.size(), Recorder::kMaxUnwrittenLines);
  EXPECT_EQ(written.back(), std::to_string(psi) + " Psi");
}

TEST_F(RecorderTest, PageHandlerHooksStopTheRunAtTheNextTick) {
  rec.Button1Click();
  reading(1);
  rec.requestStop();
  const int resets = host.chartResets;
  // Clearing before the tick empties the run, so it ends with a length of 0 although a sample had
  // been stored.
  rec.clearSamples();
  EXPECT_EQ(host.chartResets, resets + 1);
  EXPECT_EQ(st().sampleCount, 0);
  ticks(1);
  EXPECT_FALSE(st().recording);
  EXPECT_EQ(st().lastRunSamples, 0);

  // A countdown while idle also ends in a harmless stop.
  rec.requestStop();
  ticks(1);
  // The idle stop goes through the same closing steps and asks for a second replay, again of
  // nothing.
  EXPECT_EQ(host.replays.size(), 2u);
  EXPECT_EQ(st().stopCountdown, 0);

  areaSel.caption = "60";
  EXPECT_TRUE(rec.loadPeriodFactor());
  EXPECT_EQ(st().periodFactor, 4);
  areaSel.caption = "sixty";
  EXPECT_FALSE(rec.loadPeriodFactor());
  EXPECT_EQ(st().periodFactor, 4);
  EXPECT_EQ(dialogs.messages.back(), "'sixty' is not a valid integer value");
}

TEST_F(RecorderTest, APeriodFactorNeverSetIsRaisedByTheChartReset) {
  ASSERT_EQ(st().periodFactor, 0);
  rec.Button1Click();
  // With a factor of 0 the first sample would set the watchdog to 0 * 5 = 0; raised to 1 it gives
  // the usual 5 ticks.
  EXPECT_EQ(st().periodFactor, 1);
  reading(1);
  EXPECT_EQ(st().stopCountdown, 5);
}

// Leading blanks, a sign and leading zeros are accepted, and "007" is read as decimal 7. Both ends
// of the 32-bit range are valid and a value beyond them gives nullopt, as does a sign without
// digits.
TEST(ParseIntegerText, ReadsWhatThePeriodBoxAccepts) {
  EXPECT_EQ(recording::ParseIntegerText("15"), 15);
  EXPECT_EQ(recording::ParseIntegerText("  -2147483648"), INT32_MIN);
  EXPECT_EQ(recording::ParseIntegerText("2147483647"), INT32_MAX);
  EXPECT_EQ(recording::ParseIntegerText("007"), 7);
  EXPECT_EQ(recording::ParseIntegerText("-2147483649"), std::nullopt);
  EXPECT_EQ(recording::ParseIntegerText("+"), std::nullopt);
  EXPECT_EQ(recording::ParseIntegerText("1.5"), std::nullopt);
}

}  // namespace
