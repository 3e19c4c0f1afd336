/*
 * Runs a recording from start to stop. Button1Click begins a run, AcceptReading counts readings
 * and hands every periodFactor-th one to storeSample, and countdownTick ends the run when the
 * countdown in s_ reaches 0. A stop request only sets that countdown to 1, so StopRecording does
 * its clean-up at the next tick. Lines for the record file pass through the queue unwritten_,
 * which keeps their order while the file refuses them and is retried on each tick.
 */
#include "recording/recorder.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "recording/run_texts.h"

namespace recording {

std::optional<int32_t> ParseIntegerText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Nothing after the blanks and the sign, as in an empty text or a lone "-", is not a number.
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;
  // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
  // Checking after each digit keeps v small enough that the next multiplication cannot overflow 64
  // bits.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

std::string InvalidIntegerMessage(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 32);
  message += '\'';
  message += text;
  message += "' is not a valid integer value";
  return message;
}

Recorder::Recorder(const RunControls& controls, RunHost& host, LogFile& log, platform::Clock& clock,
                   platform::Desktop& desktop, platform::Dialogs& dialogs)
    : c_(controls),
      host_(host),
      log_(log),
      clock_(clock),
      desktop_(desktop),
      dialogs_(dialogs),
      entry_(controls.oneShootData1, controls.memo3),
      texts_(kSampleCapacity),
      values_(kSampleCapacity, 0),
      times_(kSampleCapacity) {}

void Recorder::resetChart() {
  host_.ResetChart();
  // The chart's time labels need at least one reading per sample; the reset
  // raises the factor like this.
  if (s_.periodFactor < kMinPeriodFactor) s_.periodFactor = kMinPeriodFactor;
}

// The factor must stay at or below kMaxPeriodFactor: 51 gives 255, while 52 would give 260 and
// wrap to 4, ending the run far too early.
uint8_t Recorder::watchdogTicks() const {
  // PeriodFactor × 5 in the countdown byte (kept to 8 bits).
  return static_cast<uint8_t>(static_cast<uint32_t>(s_.periodFactor) * 5u);
}

// Once a stop is requested the countdown must stay at 1; a refresh by a reading that comes before
// the tick would put the stop off.
void Recorder::refreshWatchdog() {
  if (!s_.stopRequested) s_.stopCountdown = watchdogTicks();
}

void Recorder::askToStop() {
  s_.stopCountdown = 1;
  s_.stopRequested = true;
}

namespace {
std::string HeldStatus(std::size_t held, std::size_t dropped, int lg) {
  if (dropped > 0)
    return lg == 0 ? "無法寫入：已捨棄 " + std::to_string(dropped) + " 行"
                   : "Not written: " + std::to_string(dropped) + " dropped";
  return lg == 0 ? "無法寫入：保留 " + std::to_string(held) + " 行" : "Not written: " + std::to_string(held) + " held";
}
}  // namespace

void Recorder::showIdleStatus() {
  if (unwritten_.empty()) {
    c_.labelRec.caption = text::kIdle;
    return;
  }
  c_.labelRec.caption = HeldStatus(unwritten_.size(), dropped_, lang());
  // blinkTick may have left the label hidden and no longer toggles it after a run, so the notice
  // has to show itself.
  c_.labelRec.visible = true;
}

bool Recorder::writeUnwrittenTo(LogFile& other) {
  while (!unwritten_.empty()) {
    if (!other.AppendValueLine(unwritten_.front())) return false;
    // A line leaves the queue only after it was written, so a failure keeps it and those behind it
    // waiting in order.
    unwritten_.pop_front();
  }
  discardUnwritten();
  return true;
}

void Recorder::discardUnwritten() {
  unwritten_.clear();
  dropped_ = 0;
  logOutage_ = false;
  if (s_.recording)
    c_.labelRec.caption = runStatus();
  else
    showIdleStatus();
}

// An outage outranks the run's own state. The pointer may lead into droppedStatus_, so it is good
// only until a later call rebuilds that text; callers copy it into a caption at once.
const char* Recorder::runStatus() {
  const int lg = lang();
  if (logOutage_ && dropped_ > 0) {
    // Lines are being lost: the count, which the fixed texts cannot hold.
    droppedStatus_ = HeldStatus(unwritten_.size(), dropped_, lg);
    return droppedStatus_.c_str();
  }
  if (logOutage_) return text::pick(text::kLogNotWritable, lg);
  if (s_.triggerMode && !s_.triggerFired) return text::pick(text::kWaitingForTrigger, lg);
  return text::pick(text::kRecording, lg);
}

// A new line always joins the end of the queue, even when the file is working, so it cannot
// overtake older lines. At the limit the oldest line makes room.
bool Recorder::logLine(std::string line) {
  if (unwritten_.size() >= kMaxUnwrittenLines) {
    unwritten_.pop_front();
    ++dropped_;
  }
  unwritten_.push_back(std::move(line));
  const bool written = flushLog();
  // flushLog changes the caption only when an outage begins, so the growing count of dropped lines
  // is refreshed here.
  if (!written && dropped_ > 0 && s_.recording) c_.labelRec.caption = runStatus();
  return written;
}

bool Recorder::flushLog() {
  while (!unwritten_.empty()) {
    if (!log_.AppendValueLine(unwritten_.front())) {
      if (!logOutage_) {
        logOutage_ = true;
        if (s_.recording) c_.labelRec.caption = runStatus();
      }
      // Outside a run the notice shows how many lines wait, so it is renewed after each failed
      // try.
      if (!s_.recording) showIdleStatus();
      return false;
    }
    unwritten_.pop_front();
  }
  dropped_ = 0;
  if (logOutage_) {
    logOutage_ = false;
    if (s_.recording)
      c_.labelRec.caption = runStatus();
    else
      showIdleStatus();
  }
  return true;
}

std::string Recorder::timeText(const platform::LocalTime& t) {
  const std::string sep = clock_.timeSeparator();
  char hh[4], mm[4], ss[4];
  // The remainder keeps each part within the three characters and terminator that its buffer
  // holds.
  std::snprintf(hh, sizeof hh, "%02d", t.hour % 100);
  std::snprintf(mm, sizeof mm, "%02d", t.minute % 100);
  std::snprintf(ss, sizeof ss, "%02d", t.second % 100);
  return std::string(hh) + sep + mm + sep + ss;
}

void Recorder::Button1Click() {
  s_.cursorX = 45;
  if (s_.recording) {
    askToStop();
    return;
  }
  const int lg = lang();
  // Unless something refreshes it, the fifth countdownTick ends the run.
  s_.stopCountdown = 5;
  s_.stopRequested = false;
  s_.sampleCount = 0;
  resetChart();
  c_.memo3.clear();
  c_.labelShow.visible = false;
  c_.cursorPanel.visible = false;
  // Must be set before the header is logged: flushLog uses it to choose between the run's status
  // and the idle one.
  s_.recording = true;
  s_.lastRunSamples = 0;
  c_.button4.caption = text::pick(text::kStop, lg);

  if (s_.triggerMode) {
    s_.periodFactor = 1;
    c_.oneShootData1.enabled = false;
    // The level has to be in place before DrawTriggerLine, which draws at it.
    s_.triggerLevelMilliPsi = entry_.ParseTriggerLevel([this](uint64_t milli) { return host_.UnitToPsi(milli); });
    c_.labelRec.caption = text::pick(text::kWaitingForTrigger, lg);
    // A run waiting for its trigger cannot be stopped with the button; AcceptReading enables it
    // when the trigger fires, and StopRecording does so in any case.
    c_.button4.enabled = false;
    host_.DrawTriggerLine(false);
    host_.UseLiveTracePen();
    s_.triggerArmed = true;
    s_.triggerFired = false;
    logLine(log_.HeaderLine());
  } else {
    c_.areaSel.enabled = false;
    c_.labelRec.caption = text::pick(text::kRecording, lg);
    logLine(log_.HeaderLine());
  }
  // While the file takes nothing the status says so.
  if (logOutage_) c_.labelRec.caption = runStatus();

  c_.edit1.visible = true;
  desktop_.focusNextControl();
}

void Recorder::AcceptReading(int32_t reading, std::string_view valueText) {
  if (!s_.recording || reading == kNoReading) return;

  if (s_.triggerMode && s_.triggerArmed) {
    // In trigger mode every reading keeps the run alive, stored or not, so waiting for the level
    // does not time out while readings arrive.
    refreshWatchdog();
    // The level is cut to whole psi, so 12500 fires at a reading of 12. Negative readings are
    // ruled out first, since the cast would turn -1 into a huge value that fires.
    if (reading >= 0 && static_cast<uint32_t>(reading) >= s_.triggerLevelMilliPsi / 1000) {
      s_.triggerFired = true;
      c_.button4.enabled = true;
      c_.labelRec.caption = runStatus();
    }
  }

  // Readings that wait for a trigger are counted but not stored, so the counter stops at its
  // maximum instead of overflowing.
  if (s_.readingCounter < std::numeric_limits<int32_t>::max()) ++s_.readingCounter;

  // With a factor of 3 every third reading is stored. In trigger mode the factor is 1, so the
  // reading that fires the trigger is itself the first sample.
  if (s_.readingCounter >= s_.periodFactor && (!s_.triggerMode || (s_.triggerArmed && s_.triggerFired)))
    storeSample(reading, valueText);
}

void Recorder::storeSample(int32_t reading, std::string_view valueText) {
  if (s_.sampleCount < 0 || s_.sampleCount >= kSampleCapacity) {
    // No room: the reading is dropped and the run ends at the next tick.
    s_.readingCounter = 0;
    askToStop();
    return;
  }
  refreshWatchdog();
  s_.readingCounter = 0;
  // One clock reading serves both the label and times_, so the shown and the stored time agree.
  const platform::LocalTime now = clock_.now();
  c_.labelTime.caption = timeText(now);

  const std::size_t i = static_cast<std::size_t>(s_.sampleCount);
  texts_[i].assign(valueText);
  times_[i] = now;
  c_.memo3.add(valueText);
  c_.labelNowData.caption = texts_[i];
  // The result is not needed here: a line the file refuses waits in the queue, and the sample is
  // kept in memory either way.
  logLine(std::string(valueText));
  values_[i] = reading;

  // A segment needs two samples, so the first one draws nothing.
  if (s_.sampleCount > 0) {
    int32_t prev = std::clamp(host_.PsiToPixels(values_[i - 1]), kMinHeight, kMaxHeight);
    int32_t cur = std::clamp(host_.PsiToPixels(values_[i]), kMinHeight, kMaxHeight);
    host_.DrawLiveSegment(s_.sampleCount - 1, prev, s_.sampleCount, cur);
  }

  ++s_.sampleCount;
  if (s_.sampleCount > kStopAfterSamples) askToStop();
}

void Recorder::StopRecording() {
  s_.recording = false;
  s_.stopRequested = false;
  // The count moves to lastRunSamples before it is cleared; the cursor check below and ReplayTrace
  // at the end depend on it.
  s_.lastRunSamples = s_.sampleCount;
  s_.sampleCount = 0;
  c_.areaSel.enabled = true;
  c_.oneShootData1.enabled = true;
  c_.button4.enabled = true;
  c_.button4.caption = text::pick(text::kStart, lang());
  // Lines the record file has not taken are still said after the run.
  showIdleStatus();
  if (s_.lastRunSamples > 0) {
    c_.labelShow.visible = true;
    c_.cursorPanel.visible = true;
  }
  host_.ReplayTrace();
}

void Recorder::countdownTick() {
  // Lines the record file could not take are tried again every tick, during
  // a run and after it.
  if (!unwritten_.empty()) flushLog();
  // A countdown of 0 means no stop is pending; decrementing it would wrap the byte to 255 and
  // start one.
  if (s_.stopCountdown == 0) return;
  --s_.stopCountdown;
  if (s_.stopCountdown == 0) StopRecording();
}

void Recorder::blinkTick() {
  if (s_.recording) c_.labelRec.visible = !c_.labelRec.visible;
}

void Recorder::SystemOneSecTimerTimer(const std::function<void()>& between) {
  countdownTick();
  // Calling an empty std::function would throw, and the step is optional.
  if (between) between();
  blinkTick();
}

void Recorder::TabbedNotebook1Change(std::string_view leavingPageCaption) {
  askToStop();
  c_.cursorPanel.visible = false;
  c_.labelShow.visible = false;
  // Readings are refused from now on, while the countdown of 1 set above still brings
  // StopRecording at the next tick to enable the controls again.
  s_.recording = false;

  // Leaving the continuous page, under either caption, enters trigger mode; any other caption
  // enters continuous mode. The trigger stays unarmed until Button1Click starts a run.
  if (leavingPageCaption == text::kContinuousPage || leavingPageCaption == text::kContinuousPageChinese) {
    c_.label2.visible = false;
    c_.areaSel.visible = false;
    c_.label4.visible = true;
    c_.labelUnit1.visible = true;
    c_.oneShootData1.visible = true;
    s_.triggerMode = true;
    s_.triggerArmed = false;
    s_.periodFactor = 1;
    clearSamples();
  } else {
    c_.label2.visible = true;
    c_.areaSel.visible = true;
    c_.label4.visible = false;
    c_.labelUnit1.visible = false;
    c_.oneShootData1.visible = false;
    s_.triggerMode = false;
    s_.triggerArmed = false;
    // Trigger mode left periodFactor at 1, so it is read again from the period box.
    AreaSelExit();
  }
}

bool Recorder::loadPeriodFactor() {
  std::optional<int32_t> v = ParseIntegerText(c_.areaSel.caption);
  if (!v) {
    dialogs_.showMessage(InvalidIntegerMessage(c_.areaSel.caption));
    return false;
  }
  // "60" gives 4; "10" gives 0 and is raised to 1; "1000" gives 66 and is lowered to 51.
  s_.periodFactor = std::clamp(*v / 15, kMinPeriodFactor, kMaxPeriodFactor);
  return true;
}

bool Recorder::AreaSelChange() {
  c_.labelShow.visible = false;
  c_.cursorPanel.visible = false;
  return AreaSelExit();
}

bool Recorder::AreaSelExit() {
  if (!loadPeriodFactor()) return false;
  clearSamples();
  return true;
}

void Recorder::requestStop() {
  askToStop();
  s_.recording = false;
}

void Recorder::clearSamples() {
  // Only the count is reset. Old entries stay in the storage vectors until overwritten, so readers
  // must go by the count.
  s_.sampleCount = 0;
  resetChart();
}

}  // namespace recording
