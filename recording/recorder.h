// Recording runs: Start/Stop, the acceptance and storage of readings in
// continuous and trigger mode, the countdown watchdog that ends a run at a
// half-second tick, the mode switch and the record period.
//
// The recorder owns the run state and the sample storage and changes the
// controls it is given; what lies elsewhere (the chart, the unit conversion,
// the interface language) it reaches through RunHost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/control.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/memo.h"
#include "recording/log_file.h"
#include "recording/trigger_entry.h"

namespace recording {

// The controls of the main page a run changes.
struct RunControls {
  platform::Control& button4;        // Start/Stop
  platform::Control& labelRec;       // run status, blinks while a run is active
  platform::Control& labelTime;      // time of the last stored sample
  platform::Control& labelNowData;   // text of the last stored sample
  platform::Control& areaSel;        // record period ("15", "30", "45", "60" or typed)
  platform::Control& oneShootData1;  // trigger level entry
  platform::Control& label2;         // caption of the record period
  platform::Control& label4;         // caption of the trigger level
  platform::Control& labelUnit1;     // unit beside the trigger level
  platform::Control& labelShow;      // text beside the inspection cursor
  platform::Control& cursorPanel;    // inspection cursor
  platform::Control& edit1;          // log file name
  platform::Memo& memo3;             // diagnostic memo
};

// What a run needs from the rest of the window.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // 0 Chinese, 1 English, at the moment a text is written.
  virtual int uiLanguage() = 0;
  // Thousandths of the selected display unit -> thousandths of a psi.
  virtual uint64_t UnitToPsi(uint64_t milliOfUnit) = 0;
  // Chart height in pixels of a pressure in whole psi (not clamped).
  virtual int32_t PsiToPixels(int32_t psi) = 0;
  // Clears and relabels the chart (reads the recorder's PeriodFactor).
  virtual void ResetChart() = 0;
  // One live segment; heights already clamped to -63..606.
  virtual void DrawLiveSegment(int32_t prevIndex, int32_t prevHeight, int32_t index, int32_t height) = 0;
  // The trigger line at the recorder's TriggerLevelMilliPsi.
  virtual void DrawTriggerLine(bool clamp) = 0;
  // Redraws the last finished run (LastRunSamples samples of sampleValues()).
  virtual void ReplayTrace() = 0;
  // Selects the live trace's yellow pen again (trigger-mode start).
  virtual void UseLiveTracePen() {}
};

// The run state shared with the chart and cursor code.
struct RunState {
  bool recording = false;
  bool triggerMode = false;
  bool triggerArmed = false;
  bool triggerFired = false;
  // Half-second ticks left before the run ends; 0: no stop pending.
  uint8_t stopCountdown = 0;
  // A stop was asked for (Stop, a page change, a full storage): the run ends
  // at the next tick, and no reading refreshes the countdown before it.
  bool stopRequested = false;
  // Readings counted since the last stored sample (not cleared at Start).
  int32_t readingCounter = 0;
  // Readings per stored sample: record period / 15, 1..51; 1 in trigger mode.
  // 0 only until the first period is set.
  int32_t periodFactor = 0;
  // Samples stored in the current run = index of the next sample.
  int32_t sampleCount = 0;
  // Samples of the last finished run; 0 while a run is in progress.
  int32_t lastRunSamples = 0;
  // Trigger level in thousandths of a psi.
  uint32_t triggerLevelMilliPsi = 0;
  // Window x of the inspection cursor.
  int32_t cursorX = 0;
};

class Recorder {
 public:
  // Room for samples 0..901: a run asks to stop after the 901st sample and
  // may store one more before the next tick; later ones are dropped.
  static constexpr int32_t kSampleCapacity = 902;
  static constexpr int32_t kStopAfterSamples = 900;  // stop once SampleCount exceeds this
  static constexpr int32_t kNoReading = 65535;       // a line that carried no reading
  static constexpr int32_t kMinPeriodFactor = 1;
  static constexpr int32_t kMaxPeriodFactor = 51;  // 51 × 5 ticks still fits the countdown byte
  static constexpr int32_t kMinHeight = -63, kMaxHeight = 606;

  Recorder(const RunControls& controls, RunHost& host, LogFile& log, platform::Clock& clock,
           platform::Desktop& desktop, platform::Dialogs& dialogs);

  // Button4's click: starts a run when idle, otherwise asks it to stop at the
  // next tick.
  void Button1Click();
  // One parsed line: reading in whole psi (kNoReading: none) and its text.
  void AcceptReading(int32_t reading, std::string_view valueText);
  // Ends the run (called by countdownTick when the countdown reaches 0).
  void StopRecording();

  // The half-second timer, split so the port detection can run in between:
  // countdownTick(), detection, blinkTick().
  void countdownTick();
  void blinkTick();
  // Both steps with an optional step in between.
  void SystemOneSecTimerTimer(const std::function<void()>& between = {});

  // The notebook's page change, called before the page changes with the
  // caption of the page being left.
  void TabbedNotebook1Change(std::string_view leavingPageCaption);
  // AreaSel's change and exit: PeriodFactor from its text. A text that is not
  // an integer shows a conversion error and changes nothing; returns false.
  bool AreaSelChange();
  bool AreaSelExit();

  // Hooks of the page handlers: end a running record at the next tick (the
  // page is gone, so no reading is taken from here on); empty the sample count
  // and reset the chart; PeriodFactor from AreaSel's text (false after a
  // conversion error message).
  void requestStop();
  void clearSamples();
  bool loadPeriodFactor();

  // The trigger level entry (OneShootData1's key, click and exit handlers).
  TriggerEntry& triggerEntry() { return entry_; }

  RunState& state() { return s_; }
  const RunState& state() const { return s_; }
  // kSampleCapacity entries each; the first sampleCount (during a run) or
  // lastRunSamples (after it) are the run's.
  const std::vector<std::string>& sampleTexts() const { return texts_; }
  const std::vector<int32_t>& sampleValues() const { return values_; }
  // The local time each sample was stored at (the moment LabelTime shows).
  const std::vector<platform::LocalTime>& sampleTimes() const { return times_; }
  // Lines of the runs (headers, values) the record file has not taken yet,
  // oldest first; they are written, in order, as soon as it takes them again.
  std::size_t unwrittenLines() const { return unwritten_.size(); }
  // At most this many lines wait; beyond it the oldest are dropped (counted
  // until the file takes the lines again or they are given up).
  static constexpr std::size_t kMaxUnwrittenLines = 100000;
  std::size_t droppedLines() const { return dropped_; }
  // Tries the record file once more; true when nothing waits any more.
  bool retryUnwritten() { return unwritten_.empty() || flushLog(); }
  // Writes the waiting lines to another file instead (appended, as the record
  // file would take them); false, with other's error, when it does not take
  // them all (those it took are no longer waiting).
  bool writeUnwrittenTo(LogFile& other);
  // Gives the waiting lines up.
  void discardUnwritten();
  // LabelRec outside a run: the waiting lines (or those dropped), or idle.
  void showIdleStatus();

 private:
  void resetChart();
  void storeSample(int32_t reading, std::string_view valueText);
  uint8_t watchdogTicks() const;
  // The watchdog's refresh: PeriodFactor × 5 ticks again, unless a stop is
  // pending, which nothing but a new start takes back.
  void refreshWatchdog();
  void askToStop();
  // Appends a line of the run to the record file after the lines still
  // waiting; false while the file does not take them.
  bool logLine(std::string line);
  // Writes the waiting lines in order; tells of an outage when it begins and
  // puts the run's status back when it ends.
  bool flushLog();
  // LabelRec while a run is active: the outage notice, or the run's state.
  const char* runStatus();
  std::string timeText(const platform::LocalTime& t);
  int lang() { return host_.uiLanguage(); }

  RunControls c_;
  RunHost& host_;
  LogFile& log_;
  platform::Clock& clock_;
  platform::Desktop& desktop_;
  platform::Dialogs& dialogs_;
  TriggerEntry entry_;
  RunState s_;
  std::vector<std::string> texts_;
  std::vector<int32_t> values_;
  std::vector<platform::LocalTime> times_;
  std::deque<std::string> unwritten_;
  bool logOutage_ = false;  // the last write of a run's line failed
  std::size_t dropped_ = 0;  // lines dropped while waiting
  std::string droppedStatus_;
};

// The integer value of a text as the period box reads it: optional leading
// blanks, an optional sign and decimal digits, nothing after them, within the
// signed 32-bit range.
std::optional<int32_t> ParseIntegerText(std::string_view text);
// The conversion error shown for such a text: "'abc' is not a valid integer value".
std::string InvalidIntegerMessage(std::string_view text);

}  // namespace recording
