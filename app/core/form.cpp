/*
 * Connects the window's controls to the serial link, recorder, chart and firmware updater: user
 * events, timer ticks and port callbacks enter as Form methods, which change the controls in c_
 * and hand the work to the subsystems held in Impl. Received bytes go first into the receiver;
 * PumpReceived later splits them into text lines, which feed the recorder, and packets, which feed
 * the protocol object whose acknowledge flags the updater waits on. Impl is also the interface
 * through which recorder and updater call back into the window. Updates and message boxes can
 * process events while a handler is still running, so several methods guard against being entered
 * again and set their flags before such calls.
 */
#include "app/core/form.h"

#include "app/core/messages.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>

#include "chart/canvas.h"
#include "chart/chart.h"
#include "chart/key_poller.h"
#include "firmware/firmware_image.h"
#include "firmware/isp.h"
#include "link/line_parser.h"
#include "platform/file_replace.h"
#include "link/packet.h"
#include "link/port_discovery.h"
#include "link/receiver.h"
#include "recording/csv_export.h"
#include "recording/log_file.h"
#include "recording/recorder.h"
#include "units/units.h"

namespace app {

// The subsystems of the window and the glue between them.
struct Form::Impl : recording::RunHost, firmware::IspLink {
  // The controls are looked up by name here, so they must have been created before Impl is.
  // Members are built in declaration order: logFile has to stay above recorder, whose constructor
  // is given it.
  explicit Impl(Form& form)
      : f(form),
        logFile(form.s_.clock),
        chart([](uint64_t psi, int unit) { return units::PsiToUnitMilli(psi, unit); }),
        recorder(recording::RunControls{form.c_["Button4"], form.c_["LabelRec"], form.c_["LabelTime"],
                                        form.c_["LabelNowData"], form.c_["AreaSel"], form.c_["OneShootData1"],
                                        form.c_["Label2"], form.c_["Label4"], form.c_["LabelUnit1"],
                                        form.c_["LabelShow"], form.c_["CursorPanel"], form.c_["Edit1"],
                                        form.memo3_},
                 *this, logFile, form.s_.clock, form.s_.desktop, form.s_.dialogs),
        isp(*this) {}

  Form& f;
  link::Receiver rx;
  link::PacketProtocol protocol;
  recording::LogFile logFile;
  chart::Chart chart;
  chart::KeyPoller keys;
  recording::Recorder recorder;
  firmware::FirmwareImage image;
  firmware::IspProcedure isp;
  int comm1Tag = 0;  // the port-open flag

  recording::RunState& run() { return recorder.state(); }
  // Built afresh for each call, so a new range or unit takes effect at the next redraw without
  // being pushed to the chart.
  chart::ScaleInputs scale() const { return {f.fullScalePsi_, f.meterRangeBar_, f.unitIndex_}; }

  // What a run needs from the rest of the window.
  int uiLanguage() override { return f.uiLanguage_; }
  uint64_t UnitToPsi(uint64_t milli) override { return units::UnitToPsi(milli, f.unitIndex_); }
  int32_t PsiToPixels(int32_t psi) override { return chart.PsiToPixels(psi, f.fullScalePsi_); }
  void ResetChart() override { f.resetChart(); }
  void DrawLiveSegment(int32_t prevIndex, int32_t prevHeight, int32_t index, int32_t height) override {
    chart::Chart::DrawLiveSegment(f.s_.windowCanvas, prevIndex, prevHeight, index, height);
  }
  void DrawTriggerLine(bool clamp) override {
    chart.DrawTriggerLine(f.s_.imageUp, run().triggerLevelMilliPsi, f.fullScalePsi_, clamp);
  }
  void ReplayTrace() override {
    chart.ReplayTrace(f.s_.imageUp, recorder.sampleValues(), run().lastRunSamples, f.fullScalePsi_);
    // The repaint after the picture changed replaces the live segments.
    f.refreshWindow();
  }
  void UseLiveTracePen() override { f.s_.windowCanvas.SetPenColour(platform::colour::Yellow); }

  // What the firmware update needs from the window.
  void clearAcks() override { protocol.ackFlags = 0; }
  bool send(const uint8_t* data, std::size_t n) override { return f.SendToPort(data, n); }
  // The form's result is dropped here; the updater tells a reply from a timeout by asking ackSet
  // afterwards.
  void waitForAck(uint16_t mask, uint32_t timeoutMs) override { f.WaitForAck(mask, timeoutMs); }
  // Takes a bit number, whereas waitForAck takes a mask: bit 3 here is mask 0x08 there. With flags
  // 0x0A, bit 3 gives true and bit 2 gives false.
  bool ackSet(int bit) const override { return (protocol.ackFlags >> bit) & 1u; }
  const uint8_t* readBack() const override { return protocol.readBack.data(); }
  int32_t readBackLength() const override { return protocol.readBackLength; }
  uint32_t millis() override { return f.s_.clock.millis(); }
  void processEvents(int maxWaitMs) override { f.s_.events.processEvents(maxWaitMs); }
  std::size_t pendingOutput() const override { return f.s_.port.pendingOutput(); }
  void log(const std::string& line) override { f.memo3_.add(line); }
  void message(const std::string& text) override { f.s_.dialogs.showMessage(text); }
  void imageReady(const firmware::PrepareResult& prepared) override {
    // Before anything is sent: the box waits for the user, not the target.
    if (prepared.checksumFieldNotZero)
      f.s_.dialogs.showMessage(ChecksumFieldMessage(prepared.fileChecksumField, f.uiLanguage_));
  }
};

namespace {
constexpr int kComCount = 50;

platform::SaveFileOptions ExportDialog(const char* title, const char* extension, const char* name) {
  platform::SaveFileOptions o;
  o.title = title;
  o.defaultExtension = extension;
  o.initialName = name;
  // SaveRunCsvClick replaces the whole content of the chosen file, so an existing one needs the
  // user's consent.
  o.confirmOverwrite = true;
  o.showHidden = false;
  return o;
}
}  // namespace

// The value is computed on the first call and kept for later ones. It is only the starting scale:
// handleLine replaces the form's copy when the meter reports its range.
int32_t InitFullScale() {
  static const int32_t fullScale = units::FullScalePsi(units::kDefaultRangeBar);
  return fullScale;
}

// The order matters: the controls come first because Impl looks them up, and the port callbacks
// come last because they use d_.
Form::Form(Services s) : s_(s), fullScalePsi_(InitFullScale()) {
  CreateDesignControls(c_);
  d_ = std::make_unique<Impl>(*this);
  d_->chart.setRefreshWindow([this] { refreshWindow(); });
  // The run state and the key poller each hold a cursor position, so both start at the same
  // origin. Later Timer1Timer copies the poller's to the run state, and Button1Click copies it the
  // other way.
  d_->run().cursorX = chart::KeyPoller::kCursorOrigin;
  d_->keys.setCursorX(chart::KeyPoller::kCursorOrigin);
  s_.port.onReceive = [this](const uint8_t* data, std::size_t n) { Comm1ReceiveData(data, n); };
  s_.port.onGone = [this] { PortGone(); };
  s_.port.onWriteFailed = [this](const std::string& detail) { PortWriteFailed(detail); };
}

Form::~Form() {
  // The port's reading machinery stops before the window and its ring go.
  s_.port.onReceive = nullptr;
  // These callbacks capture this, so they are cleared before stop(); nothing that stop() sets off
  // can then call into a form being destroyed.
  s_.port.onGone = nullptr;
  s_.port.onWriteFailed = nullptr;
  s_.port.stop();
}

// ---------------------------------------------------------------- start-up and pages

void Form::FormCreate() {
  // The log file restores the language.
  // The memo keeps only its newest lines; so does the read.
  recording::LoadResult loaded = d_->logFile.LoadLogFile(memo1_.capacity());
  for (const auto& line : loaded.lines) memo1_.add(line);
  if (loaded.read) {
    // The language value doubles as the index of its entry in the combo box, so the two orders
    // must agree. The box is set directly because LanguageComboBoxChange would append another
    // language line to the log.
    uiLanguage_ = static_cast<uint8_t>(loaded.language);
    auto& lang = c_["LanguageComboBox"];
    lang.itemIndex = uiLanguage_;
    lang.caption = lang.items[uiLanguage_];
  }
  // At most one message about the log is shown. A read error comes first, and CheckAppendable is
  // not even called after a read error or a failed rewrite.
  if (!loaded.error.empty()) {
    s_.dialogs.showMessage(LogReadMessage(d_->logFile.fileName(), loaded.errorCode, uiLanguage_));
  } else if (loaded.rewriteFailed || !d_->logFile.CheckAppendable()) {
    // Said now, not first when a run cannot write its lines.
    s_.dialogs.showMessage(LogNotWritableMessage(d_->logFile.fileName(), d_->logFile.lastErrno(), uiLanguage_));
  }
  // Only English needs applying here; with the other language the controls keep their design
  // captions.
  if (uiLanguage_ == English) ApplyLanguage(c_, English);

  // The COM list, the closed port, the receive state and the window size.
  auto& list = c_["ComPortComboBox"];
  // "Select COM" takes item 0, so from item 1 on the index equals the port number: item 7 is
  // "COM7" and goes to pathFor as 7. OpenPortByIndex and detectBridge rely on this.
  list.items.clear();
  setWindowSize(595, 470);
  list.items.push_back("Select COM");
  for (int n = 1; n <= kComCount; ++n) list.items.push_back("COM" + std::to_string(n));
  list.itemIndex = 0;
  list.caption = list.items[0];
  // The index is 0 here, so this opens nothing: it stops the port and clears the open flag. The
  // receiver is reset only afterwards, with the port stopped.
  if (!OpenPortByIndex(list.itemIndex)) list.itemIndex = 0;
  d_->rx.resetRing();
  d_->rx.resetPacket();
  s_.windowCanvas.SetPenColour(platform::colour::Yellow);
  centreWindow();
}

void Form::setWindowSize(int width, int height) {
  window_.width = width;
  window_.height = height;
}

// On a 1920 by 1080 screen a 595 by 470 window lands at left 662 and top 305. A window larger than
// the screen gets a negative position: 1220 wide on 1024 gives left -98.
void Form::centreWindow() {
  window_.left = (screenWidth_ - window_.width) / 2;
  window_.top = (screenHeight_ - window_.height) / 2;
}

// Goes from the main panel to the recording view: Panel2 gives way to the notebook, the samples of
// the former run are dropped and the window grows. ButtonMainClick is the way back, so a control
// shown or hidden in one usually needs its counterpart in the other.
void Form::Button2Click() {
  c_["CursorPanel"].visible = false;
  c_["LabelShow"].visible = false;
  d_->recorder.showIdleStatus();
  c_["LabelNowData"].caption = "";
  c_["Button2"].visible = false;
  c_["Panel2"].visible = false;
  c_["TabbedNotebook1"].visible = true;
  // The page lookup ignores letter case: "Continuous mode" is the first page.
  if (c_["TabbedNotebook1"].itemIndex != 0) TabbedNotebook1Change(0);
  c_["ImgBase"].visible = true;
  c_["Label2"].visible = true;
  c_["Label4"].visible = false;
  c_["LabelUnit1"].visible = false;
  c_["OneShootData1"].visible = false;
  d_->recorder.clearSamples();
  setWindowSize(1220, 764);
  d_->recorder.requestStop();
  c_["AreaSel"].visible = true;
  if (!d_->recorder.loadPeriodFactor()) return;  // a conversion error skips the centring
  centreWindow();
}

// Unlike Button2Click this does not centre the window, which keeps its top left corner while it
// shrinks.
void Form::ButtonMainClick() {
  d_->recorder.requestStop();
  c_["CursorPanel"].visible = false;
  c_["LabelShow"].visible = false;
  c_["Panel2"].visible = true;
  setWindowSize(575, 470);
  c_["ImgBase"].visible = false;
  c_["TabbedNotebook1"].visible = false;
  d_->recorder.clearSamples();
  c_["Label2"].visible = true;
  c_["Label4"].visible = false;
  c_["LabelUnit1"].visible = false;
  c_["OneShootData1"].visible = false;
  c_["Button2"].visible = true;
}

void Form::ButtonEXITExit() { window_.closeRequested = true; }

// Returns true when the window may close now. A running update is never closed over: after a Yes
// the close is postponed until the update's own handler has returned and afterUpdate asks for it
// again. Log lines still held are dealt with only once no update is running.
bool Form::CloseQuery() {
  if (d_->isp.busy()) {
    if (closeAfterUpdate_) return false;  // already ending between two blocks
    if (s_.dialogs.ask(CancelUpdateQuestion(uiLanguage_), false) != platform::Answer::Yes) return false;
    // The box may have stayed open until the update ended by itself.
    if (!d_->isp.busy()) return CloseQuery();
    // Set before the cancel, so that the flag is already there when the update ends and its
    // handler reaches afterUpdate.
    closeAfterUpdate_ = true;
    d_->isp.CancelButtonClick();
    return false;
  }
  auto& rec = d_->recorder;
  // One more attempt at the regular log file; the user is asked only if it does not succeed.
  if (rec.retryUnwritten()) return true;
  // The loop ends in three ways: Cancel keeps the window open, No drops the lines, and a
  // successful write to another file lets it close. A dismissed file dialog or a failed write
  // leads back to the question, so lines are not lost by accident.
  for (;;) {
    const platform::Answer a = s_.dialogs.ask(
        HeldLinesQuestion(d_->logFile.fileName(), rec.unwrittenLines(), rec.droppedLines(), uiLanguage_), true);
    if (a == platform::Answer::Cancel) return false;
    if (a == platform::Answer::No) {
      rec.discardUnwritten();
      return true;
    }
    const auto chosen = s_.dialogs.saveFile(recording::LogFile::SaveDialogOptions());
    if (!chosen || chosen->empty()) continue;  // asked again
    // A separate LogFile takes the held lines, so the name of the program's own log file stays as
    // it was.
    recording::LogFile other(s_.clock);
    other.setFileName(*chosen);
    if (rec.writeUnwrittenTo(other)) return true;
    s_.dialogs.showMessage(FileWriteMessage(*chosen, other.lastErrno(), uiLanguage_));
  }
}

// Ends without asking anything: a running update is told to cancel and the held lines get one more
// attempt, whose result is ignored. The questions belong to CloseQuery.
void Form::EndSession() {
  if (d_->isp.busy()) d_->isp.CancelButtonClick();
  d_->recorder.retryUnwritten();
}

// Runs after an update call has returned and carries out the close that CloseQuery postponed. The
// flag is cleared first: if the user then cancels the close at the held lines question, the next
// update must not end in another close request.
void Form::afterUpdate() {
  if (!closeAfterUpdate_) return;
  closeAfterUpdate_ = false;
  window_.closeRequested = true;
}

void Form::Button4KeyPress(char key) {
  // The memo shows the key as the signed character code it arrives as (a
  // byte above 127 is negative), then the character itself.
  const int code = static_cast<signed char>(key);  // NOLINT(bugprone-signed-char-misuse,cert-str34-c)
  memo3_.add(std::to_string(code));
  // Code 0 has no character to show, so it adds just the line "0". The key 'A' adds "65" and then
  // "A".
  if (code != 0) memo3_.add(std::string(1, key));
}

void Form::LanguageComboBoxChange(int itemIndex) {
  auto& lang = c_["LanguageComboBox"];
  const std::string text =
      itemIndex >= 0 && itemIndex < static_cast<int>(lang.items.size()) ? lang.items[itemIndex] : std::string();
  // The choice goes by the item's text, not its index. An index outside the list gives an empty
  // text and therefore English.
  uiLanguage_ = text == "中文(Chinese)" ? Chinese : English;
  ApplyLanguage(c_, uiLanguage_);
  // The status text is composed in the language of the moment, so it has to be rebuilt after a
  // switch.
  showPortStatus();
  // FormCreate reads the language back from the log at the next start.
  d_->logFile.AppendLanguageLine(uiLanguage_);
}

void Form::UNITselChange(int itemIndex) {
  auto& box = c_["UnitSelComboBox"];
  const std::string text =
      itemIndex >= 0 && itemIndex < static_cast<int>(box.items.size()) ? box.items[itemIndex] : std::string();
  c_["LabelUnit"].caption = text;
  c_["LabelUnit1"].caption = text;
  // UnitIndexForName gives 0 for a name it does not know; unitIndex_ then keeps its former value.
  if (int u = units::UnitIndexForName(text); u != 0) unitIndex_ = static_cast<uint8_t>(u);
  // An empty caption means that no range has been shown yet. The text is only converted to the new
  // unit here; handleLine is what first fills it in from the meter.
  if (!c_["MaxBar1"].caption.empty()) showMaxRange();
}

void Form::showMaxRange() {
  const std::string text = units::FormatMaxRange(meterRangeBar_, unitIndex_);
  c_["MaxBar1"].caption = text;
  c_["MaxBar2"].caption = text;
}

void Form::resetChart() {
  d_->chart.ResetChart(s_.imageUp, s_.windowCanvas, d_->scale(), d_->run().periodFactor);
}

// Does no drawing. Several calls before a repaint leave one pending refresh, while the counter
// records each of them.
void Form::refreshWindow() {
  refreshPending = true;
  ++refreshCount;
}

// ---------------------------------------------------------------- connection

bool Form::OpenPortByIndex(int n) {
  // The old port is stopped whatever follows, so index 0, an index outside 1 to 50 or a failed
  // start leaves no port open. Button5Click uses index 0 for exactly this.
  s_.port.stop();
  if (n <= 0 || n > kComCount) {
    d_->comm1Tag = 0;
    return false;
  }
  if (!startPort(s_.ports.pathFor(n))) {
    d_->comm1Tag = 0;
    return false;
  }
  d_->comm1Tag = 1;
  return true;
}

bool Form::startPort(const std::string& path) {
  std::string error;
  if (s_.port.start(path, &error)) {
    // A port open again: what was said of the last one no longer holds (its
    // line errors count from 0 again).
    portLost_ = false;
    portLostDetail_.clear();
    lineErrorsShown_ = {};
    showPortStatus();
    return true;
  }
  // The device is missing or cannot be opened: say why, in words a user can act on.
  const platform::OpenFailure failure = s_.port.lastOpenFailure();
  // A system error code gets the worded message; without one the port's own text is shown, and if
  // that is empty too, nothing is.
  if (failure.code != 0)
    s_.dialogs.showMessage(SerialOpenMessage(path, failure, uiLanguage_));
  else if (!error.empty())
    s_.dialogs.showMessage(error);
  return false;
}

void Form::ComPortComboBoxChange() {
  auto& list = c_["ComPortComboBox"];
  // After a failure the list returns to item 0, which SendToPort reads as no port chosen.
  if (!OpenPortByIndex(list.itemIndex)) {
    list.itemIndex = 0;
    list.caption = list.items.empty() ? "" : list.items[0];
  }
}

// Acts like a click made by the program: the handler runs only if the tick really changes, and it
// runs after the change because handlers read the box. The early return also ends the recursion
// between Button5Click and SetRelease.
void Form::setCheck(const char* name, bool ticked, void (Form::*handler)()) {
  auto& box = c_[name];
  if (box.checked == ticked) return;
  box.checked = ticked;
  std::invoke(handler, *this);
}

void Form::SetAutoConn(bool ticked) { setCheck("AutoComCheckBox", ticked, &Form::AutoComCheckBoxClick); }
void Form::SetRelease(bool ticked) { setCheck("ComStopBox", ticked, &Form::Button5Click); }

void Form::AutoComCheckBoxClick() {
  auto& list = c_["ComPortComboBox"];
  const bool ticked = c_["AutoComCheckBox"].checked;
  list.enabled = !ticked;
  // Starting from item 0 makes detectBridge see any port it finds as a change, which is what makes
  // it open that port.
  if (ticked) {
    list.itemIndex = 0;
    list.caption = list.items.empty() ? "" : list.items[0];
  }
}

void Form::Button5Click() {
  auto& list = c_["ComPortComboBox"];
  list.itemIndex = 0;
  list.caption = list.items.empty() ? "" : list.items[0];
  OpenPortByIndex(0);
  d_->rx.resetPacket();
  // The tick works like a push button and releases itself. SetRelease(true) runs this handler,
  // which unticks the box here and so runs it a second time; that pass finds the box unticked and
  // stops. Closing the port twice does no harm, since index 0 only stops it and clears the flag.
  if (c_["ComStopBox"].checked) SetRelease(false);
}

void Form::BaudrateComboBoxChange() {
  // Whatever rate is picked, the line runs at 19200: restart the port.
  s_.port.stop();
  const int n = c_["ComPortComboBox"].itemIndex;
  // With item 0 or no selection the port simply stays stopped.
  if (n > 0 && n <= kComCount) startPort(s_.ports.pathFor(n));
}

void Form::Button9Click() {
  s_.desktop.openWithDefaultHandler("CP210x_VCP_Windows_8/CP210xVCPInstaller_x32.exe");
}

// Searches only while the automatic box is ticked. The result is a port number that is also a list
// index, with 0 for no usable bridge: 7 while item 0 is selected picks "COM7" and opens it through
// the ordinary change handler.
void Form::detectBridge() {
  if (!c_["AutoComCheckBox"].checked) return;
  const auto devices = s_.scanner.presentUsbDevices();
  const int b = link::FindBridgePort(devices);
  auto& list = c_["ComPortComboBox"];
  if (b != list.itemIndex) {
    // A port beyond the list leaves it without a selection; the change handler
    // then opens nothing and selects item 0.
    list.itemIndex = (b >= 0 && b < static_cast<int>(list.items.size())) ? b : -1;
    list.caption = list.itemIndex >= 0 ? list.items[static_cast<std::size_t>(list.itemIndex)] : std::string();
    ComPortComboBoxChange();
  }
  // A found port ends the search, even if it could not be opened. Unticking also enables the list
  // again, so the user can choose by hand.
  if (b != 0) SetAutoConn(false);
  // A bridge without its driver offers no port: said once while it is plugged in.
  // (Marked before the message box, whose loop may run the scan again.)
  const bool needsDriver = b == 0 && link::BridgeNeedsDriver(devices);
  // True only when the need for a driver is new since the last scan. A scan without such a bridge
  // resets the memory, so plugging it in again brings the message back.
  const bool say = needsDriver && !saidBridgeNeedsDriver_;
  saidBridgeNeedsDriver_ = needsDriver;
  if (say) s_.dialogs.showMessage(BridgeNeedsDriverMessage(uiLanguage_));
}

void Form::PortGone() {
  // The bridge was unplugged: release the port exactly as "Release" does and
  // let the scan find it again. Bytes already received stay in the ring.
  // Why it went is shown until a port is open again.
  portLost_ = true;
  // Detail and error counts are read before SetRelease stops the port. The release does not go
  // through startPort, so it leaves this status standing.
  portLostDetail_ = s_.port.faultDetail();
  lineErrorsShown_ = s_.port.lineErrors();
  showPortStatus();
  SetRelease(true);
  // Done after the release, so the search begins with the port closed. If the box was ticked
  // already, this does nothing and the search just goes on.
  SetAutoConn(true);
}

// ---------------------------------------------------------------- receiving

void Form::Comm1ReceiveData(const uint8_t* data, std::size_t n) { d_->rx.receive(data, n); }

// Called from Timer1Timer and from within WaitForAck, so readings are still parsed and passed on
// while an update waits for its reply.
void Form::PumpReceived() {
  link::Receiver::Handlers h{
      [this](std::string_view line) { handleLine(line); },
      [this](const uint8_t* packet, std::size_t collected) { handlePacket(packet, collected); }};
  d_->rx.pump(h);
}

void Form::handleLine(std::string_view line) {
  memo1_.add("-----");
  // Added before the line is parsed, so the memo shows the text of the previous reading, followed
  // below by the result of the new line.
  memo1_.add(valueText_);
  const link::ParsedLine parsed = link::ParseLine(line, unitIndex_);
  if (parsed.kind == link::ParsedLine::Kind::Range) {
    d_->logFile.AppendRangeLine(parsed.rangeBar);
    // Range in bar and full scale in psi describe the same meter and are passed to the chart
    // together by scale(), so they must change together.
    meterRangeBar_ = parsed.rangeBar;
    fullScalePsi_ = units::FullScalePsi(parsed.rangeBar);
    c_["Label10"].caption = kConnectedText(uiLanguage_);
    showMaxRange();
    c_["Button2"].visible = true;
  } else if (parsed.kind == link::ParsedLine::Kind::Reading) {
    valueText_ = parsed.valueText;
  }
  memo1_.add(std::to_string(parsed.result));
  // Runs for each line, whatever its kind. A line that is not a reading passes on its own result
  // with the text of the last reading.
  d_->recorder.AcceptReading(parsed.result, valueText_);
}

void Form::handlePacket(const uint8_t* packet, std::size_t collected) {
  if (auto line = d_->protocol.handlePacket(packet, collected, s_.clock.now())) memo3_.add(*line);
}

}  // namespace app

namespace app {

// ---------------------------------------------------------------- timers

namespace {
// What an 11-pixel label takes at most: 7 pixels a character of its longest
// line, 14 pixels a line.
std::pair<int, int> EstimateLabelSize(const std::string& caption) {
  // "ab\ncdef" has two lines, the longest of 4, and gives 28 by 28; an empty caption gives 0 by
  // 14. Bytes are counted, so a character stored in several bytes counts several times.
  int lines = 1, longest = 0, current = 0;
  for (char c : caption) {
    if (c == '\n') {
      ++lines;
      current = 0;
    } else {
      longest = std::max(longest, ++current);
    }
  }
  return {7 * longest, 14 * lines};
}
// The fonts a control's text is drawn with: its own and its parents' (an
// empty family or a zero size is its parent's).
std::string FontChain(const Controls& controls, const platform::Control& c) {
  // Serves as a comparison key for the size cache in setTextMeasure. Bold Sans at 12 pixels inside
  // a panel without a font of its own gives "Sans/12b;/0;". The walk ends at an empty or unknown
  // parent, so parents must not form a loop.
  std::string chain;
  for (const platform::Control* p = &c; p;) {
    chain += p->font.family + '/' + std::to_string(p->font.px) + (p->font.bold ? "b;" : ";");
    p = p->parent.empty() || !controls.contains(p->parent) ? nullptr : &controls[p->parent];
  }
  return chain;
}
}  // namespace

void Form::Timer1Timer() {
  auto& run = d_->run();
  // Page 1 of the notebook is the trigger page; a zoom redraw is told so along with the trigger
  // level.
  const bool triggerPage = c_["TabbedNotebook1"].itemIndex == 1;
  if (d_->keys.PollZoomKeys(s_.keys, d_->chart,
                            chart::ZoomRedraw{s_.imageUp, s_.windowCanvas, d_->scale(), run.periodFactor, triggerPage,
                                              run.triggerLevelMilliPsi, d_->recorder.sampleValues(), run.sampleCount,
                                              run.lastRunSamples})) {
    c_["Label14"].caption = std::to_string(d_->chart.zoomFactor());
  }
  if (c_["CursorPanel"].visible) {
    const chart::CursorView v = d_->keys.PollCursorKeys(s_.keys, d_->chart, d_->recorder.sampleTexts(),
                                                        d_->recorder.sampleValues(), run.lastRunSamples,
                                                        fullScalePsi_);
    // During ticks the poller's position is the valid one and the run state follows it.
    run.cursorX = d_->keys.cursorX();
    c_["CursorPanel"].left = v.panelLeft;
    auto& label = c_["LabelShow"];
    label.caption = v.caption;
    const auto [width, height] = measureCursorLabel ? measureCursorLabel(v.caption) : EstimateLabelSize(v.caption);
    const chart::LabelPlace at = chart::PlaceCursorLabel(v, width, height);
    label.top = at.top;
    label.left = at.left;
  }
  // Advances once per tick of this timer, so the timeout's length depends on the timer's period.
  // The PumpReceived calls made by WaitForAck do not advance it themselves.
  d_->rx.tickPacketTimeout();
  PumpReceived();
}

void Form::setTextMeasure(TextMeasure measure) {
  measure_ = std::move(measure);
  // An empty function switches both label placements back to EstimateLabelSize.
  if (!measure_) {
    measureCursorLabel = nullptr;
    return;
  }
  // Measured each tick while the cursor is shown: the last caption's size is kept.
  struct Last {
    std::string caption, fonts;
    std::pair<int, int> size{0, 0};
  };
  // The cache is held by a shared pointer so that copies of the function share it and the
  // non-mutable lambda can still update it.
  measureCursorLabel = [this, last = std::make_shared<Last>()](const std::string& caption) {
    const platform::Control& label = c_["LabelShow"];
    const std::string fonts = FontChain(c_, label);
    // An empty key means nothing has been measured yet, since FontChain yields at least "/0;". The
    // fonts belong to the key because the same caption changes size when the label's or a parent's
    // font changes.
    if (last->fonts.empty() || caption != last->caption || fonts != last->fonts) {
      last->size = measure_(label, caption);
      last->caption = caption;
      last->fonts = fonts;
    }
    return last->size;
  };
}

Box Form::labelBox(const platform::Control& label) const {
  const auto [width, height] = measure_ ? measure_(label, label.caption) : EstimateLabelSize(label.caption);
  return LabelBox(c_, label, width, height);
}

void Form::SystemOneSecTimerTimer() {
  d_->recorder.SystemOneSecTimerTimer([this] { detectBridge(); });
  if (s_.port.isOpen()) {
    // Asked only while the port is open, so the counts saved by PortGone stay on display after a
    // loss. The labels are rewritten only when the counts differ from those shown.
    const platform::LineErrors errors = s_.port.lineErrors();
    if (!(errors == lineErrorsShown_)) {
      lineErrorsShown_ = errors;
      showPortStatus();
    }
  }
}

void Form::showPortStatus() {
  const std::string text = PortStatusText(portLost_, portLostDetail_, lineErrorsShown_, uiLanguage_);
  for (const char* name : {"PortStatus", "PortStatusMain"}) {
    auto& label = c_[name];
    label.caption = text;
    label.visible = !text.empty();
  }
}

// ---------------------------------------------------------------- recording

void Form::Button1Click() {
  d_->recorder.Button1Click();
  // The recorder may have moved the cursor. Without this copy the next Timer1Timer would overwrite
  // its position with the poller's old one.
  d_->keys.setCursorX(d_->run().cursorX);
}

void Form::TabbedNotebook1Change(int newIndex) {
  auto& tabs = c_["TabbedNotebook1"];
  // Choosing the current page again does nothing, so the recorder hears only of real page changes.
  if (newIndex < 0 || newIndex >= static_cast<int>(tabs.items.size()) || newIndex == tabs.itemIndex) return;
  // The handler runs before the page changes: it sees the page being left.
  d_->recorder.TabbedNotebook1Change(tabs.items[tabs.itemIndex]);
  tabs.itemIndex = newIndex;
}

void Form::AreaSelChange(const std::string& text) {
  // The text goes into the control first, because the recorder's handler gets no argument and has
  // only the control to read it from.
  c_["AreaSel"].caption = text;
  d_->recorder.AreaSelChange();
}

void Form::AreaSelExit() { d_->recorder.AreaSelExit(); }
void Form::OneShootDataKeyDown(int virtualKey) {
  d_->recorder.triggerEntry().OneShootDataKeyDown(static_cast<uint16_t>(virtualKey));
}
void Form::OneShootDataClick() { d_->recorder.triggerEntry().OneShootDataClick(); }
void Form::OneShootData1Exit() { d_->recorder.triggerEntry().OneShootData1Exit(); }

void Form::Button3Click() {
  const auto chosen = s_.dialogs.saveFile(recording::LogFile::SaveDialogOptions());
  if (d_->logFile.Button3Click(chosen, uiLanguage_, c_["Edit1"]) == recording::ChooseResult::WriteFailed) {
    s_.dialogs.showMessage(FileWriteMessage(d_->logFile.fileName(), d_->logFile.lastErrno(), uiLanguage_));
  }
}

// Needs a finished run: samples are still being added during recording, and at least one is needed
// because SaveRunCsvClick reads times[0].
bool Form::runExportable() const {
  const auto& run = d_->recorder.state();
  return !run.recording && run.lastRunSamples > 0;
}

void Form::SaveRunCsvClick() {
  if (!runExportable()) return;
  const auto path = s_.dialogs.saveFile(ExportDialog(kSaveRunCsvText(uiLanguage_), "csv", "run.csv"));
  if (!path || path->empty()) return;
  const auto& texts = d_->recorder.sampleTexts();
  const auto& times = d_->recorder.sampleTimes();
  const auto n = static_cast<std::size_t>(d_->recorder.state().lastRunSamples);
  std::string csv = recording::CsvHeader();
  // Each row gets the first sample's time as well as its own, as the reference for the run. The
  // count comes from lastRunSamples, so texts and times must both hold at least that many entries.
  for (std::size_t i = 0; i < n; ++i) csv += recording::CsvRow(i, times[i], times[0], texts[i]);
  // The complete text is built before the file is touched. An error code of 0 means success.
  if (const int err = platform::ReplaceFile(*path, csv)) s_.dialogs.showMessage(FileWriteMessage(*path, err, uiLanguage_));
}

void Form::SaveChartPngClick(const std::function<int(const std::string& path)>& writePicture) {
  const auto path = s_.dialogs.saveFile(ExportDialog(kSaveChartPngText(uiLanguage_), "png", "chart.png"));
  if (!path || path->empty()) return;
  if (const int err = writePicture(*path)) s_.dialogs.showMessage(FileWriteMessage(*path, err, uiLanguage_));
}

// These references point into the live recorder, so they show later changes and must not outlive
// the form.
const std::vector<std::string>& Form::sampleTexts() const { return d_->recorder.sampleTexts(); }
const std::vector<platform::LocalTime>& Form::sampleTimes() const { return d_->recorder.sampleTimes(); }
const std::vector<int32_t>& Form::sampleValues() const { return d_->recorder.sampleValues(); }
const recording::RunState& Form::runState() const { return d_->recorder.state(); }
int Form::zoomFactor() const { return d_->chart.zoomFactor(); }
int32_t Form::zoomKeyTicks() const { return d_->keys.zoomKeyCount(); }
int32_t Form::leftKeyTicks() const { return d_->keys.leftCount(); }
int32_t Form::rightKeyTicks() const { return d_->keys.rightCount(); }
int32_t Form::scaleDivisor() const { return d_->chart.scaleDivisor(); }
const std::string& Form::logFileName() const { return d_->logFile.fileName(); }
bool Form::portOpenFlag() const { return d_->comm1Tag != 0; }
uint16_t Form::ackFlags() const { return d_->protocol.ackFlags; }
int32_t Form::readBackLength() const { return d_->protocol.readBackLength; }
const firmware::FirmwareImage& Form::image() const { return d_->image; }
bool Form::updateRunning() const { return d_->isp.busy(); }

// ---------------------------------------------------------------- packets

bool Form::SendToPort(const uint8_t* bytes, std::size_t count) {
  // True does not mean that bytes went out: an unticked box or a closed port also gives true
  // without writing. False is returned only when item 0, no port, is selected.
  if (!c_["SendToUartCheckBox"].checked) return true;
  if (c_["ComPortComboBox"].itemIndex == 0) return false;
  if (d_->comm1Tag == 0) return true;
  // Writes only queue; a write that does not go out is reported by the port
  // (PortWriteFailed) and ends the wait for this packet's reply.
  writeFailed_ = false;
  // The failure flag is cleared before this call; in the other order a failure reported during
  // write() would be wiped out.
  s_.port.write(bytes, count);
  return true;
}

void Form::PortWriteFailed(const std::string& detail) {
  // Shown with the system's code among the update's progress lines; the
  // packet's wait ends now, so it counts as that block's failure at once.
  writeFailed_ = true;
  memo3_.add(PortWriteFailedMessage(detail, uiLanguage_));
}

uint32_t Form::WaitForAck(uint16_t mask, uint32_t timeoutMs) {
  // The wait pumps the receiver itself, because arriving packets reach the protocol's flags only
  // through PumpReceived. It ends early once PortWriteFailed has set writeFailed_.
  return link::WaitForAck(mask, timeoutMs, d_->protocol.ackFlags, s_.clock, s_.events, [this] { PumpReceived(); },
                          [this] { return writeFailed_; });
}

void Form::SenButtonClick() {
  const link::ManualPacketResult packet = link::BuildManualPacket(c_["CMDEdit"].caption, c_["DataEdit"].caption);
  // On an error nothing is sent and the builder's own text is shown.
  if (!packet.error.empty()) {
    s_.dialogs.showMessage(packet.error);
    return;
  }
  SendToPort(packet.bytes.data(), packet.bytes.size());
}

void Form::Button11Click() {
  const auto p = link::UartOutPacket();
  SendToPort(p.data(), p.size());
}

void Form::Button13Click() {
  const auto p = link::ReadRequestPacket();
  SendToPort(p.data(), p.size());
}

// ---------------------------------------------------------------- firmware update

void Form::Button8Click() {
  // A cancelled dialog leaves the file name as it was.
  if (auto name = s_.dialogs.openFile("Hex file|*.hex")) c_["FwFileNameEdit"].caption = *name;
}

void Form::Button14Click() {
  if (d_->isp.busy()) return;  // an update is already running
  // Returns only when the update is over. Events are processed meanwhile, so a second click can
  // arrive inside this call; the busy() test above turns it away.
  const firmware::IspReport report = d_->isp.Button14Click(d_->image, c_["FwFileNameEdit"].caption);
  // The progress lines end with the run command's text either way; an update
  // that left blocks unverified must not pass for a finished one.
  if (report.result == firmware::IspResult::Done && report.progress.blocksGivenUp > 0 && !closeAfterUpdate_)
    s_.dialogs.showMessage(BlocksGivenUpMessage(report.progress.blocksGivenUp, uiLanguage_));
  afterUpdate();
}

void Form::Button6Click() {
  // Shares the updater and its acknowledge flags with Button14Click, so the two must not overlap.
  if (d_->isp.busy()) return;
  d_->isp.Button6Click();
  afterUpdate();
}

// Arrives through event processing while the update call is still on the stack. That call returns
// by itself later and its handler then runs afterUpdate.
void Form::CancelButtonClick() { d_->isp.CancelButtonClick(); }

}  // namespace app
