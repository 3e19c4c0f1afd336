// The main window of the program without its widgets: every control's state,
// the shared state of the program, and the event handlers. The Qt shell shows
// the controls and forwards events here; tests drive it directly.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core/controls.h"
#include "app/core/language.h"
#include "app/core/layout.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/devices.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "platform/memo.h"
#include "platform/serial.h"

namespace chart {
class Canvas;
}
namespace firmware {
class FirmwareImage;
}
namespace recording {
struct RunState;
}

namespace app {

// The full scale of the default 400-bar range, computed once when the program
// starts, before the window exists; later calls return the same value.
int32_t InitFullScale();

// The services the window uses, each a small interface of the platform layer.
struct Services {
  platform::Clock& clock;
  platform::Dialogs& dialogs;
  platform::KeyState& keys;
  platform::SerialPort& port;
  platform::DeviceScanner& scanner;
  platform::PortTable& ports;
  platform::Desktop& desktop;
  platform::EventPump& events;
  chart::Canvas& imageUp;       // the chart overlay picture
  chart::Canvas& windowCanvas;  // the live layer drawn straight onto the window
};

// Outer window geometry (frame included) and what the shell must do with it.
struct WindowState {
  std::string caption = "  Pressure Meter Recive AP V1.0.0 ";
  int left = 0, top = 0, width = 0, height = 0;
  bool closeRequested = false;
};

class Form {
 public:
  explicit Form(Services s);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Start-up
  void setScreenSize(int width, int height) { screenWidth_ = width, screenHeight_ = height; }
  void FormCreate();

  // Page flow and window
  void Button2Click();
  void ButtonMainClick();
  void ButtonEXITExit();
  // The window is asked to close (its close button, Exit, the automation's
  // quit): true when it may close now. While a firmware update runs it asks
  // whether to cancel it; cancelled, the update ends between two blocks and
  // the window then asks to close again (window().closeRequested). While
  // lines wait for a record file that cannot be written it asks whether to
  // save them to another file, close without them, or stay.
  bool CloseQuery();
  // The session ends (log off, shut down): no question. The update is
  // cancelled (it ends between two blocks), the record file is tried once
  // more for the lines that wait; what it does not take is lost.
  void EndSession();
  bool closingAfterUpdate() const { return closeAfterUpdate_; }
  void Button4KeyPress(char key);
  void LanguageComboBoxChange(int itemIndex);
  void UNITselChange(int itemIndex);

  // Timers and the port
  void Timer1Timer();
  void SystemOneSecTimerTimer();
  void Comm1ReceiveData(const uint8_t* data, std::size_t n);
  void PortGone();

  // Connection (hidden service controls)
  bool OpenPortByIndex(int n);
  void ComPortComboBoxChange();
  void SetAutoConn(bool ticked);  // changing the tick runs AutoComCheckBoxClick
  void AutoComCheckBoxClick();
  void SetRelease(bool ticked);   // changing the tick runs Button5Click
  void Button5Click();
  void BaudrateComboBoxChange();
  void Button9Click();

  // Recording, chart and trigger entry
  void Button1Click();
  void TabbedNotebook1Change(int newIndex);  // the user picks a page
  void AreaSelChange(const std::string& text);
  void AreaSelExit();
  void OneShootDataKeyDown(int virtualKey);
  void OneShootDataClick();
  void OneShootData1Exit();
  void Button3Click();

  // Export of the last finished run (CSV) and of the chart as shown (PNG).
  // Each asks for a file; a cancelled dialog does nothing, a file that cannot
  // be written is reported and changes nothing else.
  bool runExportable() const;  // a finished run with samples exists
  void SaveRunCsvClick();
  // The shell renders the chart: writePicture writes it to the path and
  // returns 0 or the errno value of the failure.
  void SaveChartPngClick(const std::function<int(const std::string& path)>& writePicture);

  // Packet protocol and firmware update (hidden service controls)
  void SenButtonClick();
  void Button11Click();
  void Button13Click();
  void Button8Click();
  void Button14Click();
  void Button6Click();
  void CancelButtonClick();
  bool SendToPort(const uint8_t* bytes, std::size_t count);
  uint32_t WaitForAck(uint16_t mask, uint32_t timeoutMs);
  // The port could not send what was written (see SerialPort::onWriteFailed).
  void PortWriteFailed(const std::string& detail);
  void PumpReceived();

  // State for the shell and for tests
  Controls& controls() { return c_; }
  platform::Control& operator[](std::string_view name) { return c_[name]; }
  WindowState& window() { return window_; }
  platform::Memo& memo1() { return memo1_; }
  platform::Memo& memo3() { return memo3_; }
  uint8_t uiLanguage() const { return uiLanguage_; }
  uint8_t unitIndex() const { return unitIndex_; }
  int32_t meterRangeBar() const { return meterRangeBar_; }
  int32_t fullScalePsi() const { return fullScalePsi_; }
  const std::string& valueText() const { return valueText_; }
  bool portOpenFlag() const;
  const std::vector<std::string>& sampleTexts() const;
  const std::vector<int32_t>& sampleValues() const;
  const std::vector<platform::LocalTime>& sampleTimes() const;
  const recording::RunState& runState() const;
  int zoomFactor() const;
  // Ticks the held zoom key and the held cursor keys have been counted for
  // (the key poller's counters; 0 once released and seen so).
  int32_t zoomKeyTicks() const;
  int32_t leftKeyTicks() const;
  int32_t rightKeyTicks() const;
  int32_t scaleDivisor() const;
  const std::string& logFileName() const;
  uint16_t ackFlags() const;
  int32_t readBackLength() const;
  const firmware::FirmwareImage& image() const;
  bool updateRunning() const;
  // Set when the chart's window layer must be repainted from the pictures
  // (live segments removed); the shell clears it after repainting.
  bool refreshPending = false;
  // Counts window refreshes, so tests can see them.
  int refreshCount = 0;
  // The width and height in pixels the cursor's label takes with a caption,
  // measured by the shell in the label's font; without it a coarse estimate
  // is used. The label is kept inside the chart's area with that size.
  std::function<std::pair<int, int>(const std::string& caption)> measureCursorLabel;
  // The shell's text measuring call: the width and height in pixels a caption
  // takes in a control's font. It measures the window's labels (labelBox) and
  // the cursor's label (measureCursorLabel, the last caption remembered); an
  // empty one leaves both to the coarse estimate (the window is gone).
  using TextMeasure = std::function<std::pair<int, int>(const platform::Control& label, const std::string& caption)>;
  void setTextMeasure(TextMeasure measure);
  // The box a label is shown in, in its parent's coordinates: its text
  // measured by the shell, kept clear of the controls that take input (LabelBox).
  Box labelBox(const platform::Control& label) const;

  struct Impl;

 private:
  void centreWindow();
  void setWindowSize(int width, int height);
  void setCheck(const char* name, bool ticked, void (Form::*handler)());
  void handleLine(std::string_view line);
  void handlePacket(const uint8_t* packet, std::size_t collected);
  void detectBridge();
  bool startPort(const std::string& path);
  void showMaxRange();
  void resetChart();
  void refreshWindow();
  void afterUpdate();
  void showPortStatus();

  Services s_;
  Controls c_;
  TextMeasure measure_;
  WindowState window_;
  platform::Memo memo1_;
  platform::Memo memo3_;
  int screenWidth_ = 1920, screenHeight_ = 1080;
  bool saidBridgeNeedsDriver_ = false;  // the bridge without its driver was named
  bool writeFailed_ = false;  // the last packet written did not go out
  bool portLost_ = false;           // the port went away and is not open again
  std::string portLostDetail_;      // the port's words for why (with its code)
  platform::LineErrors lineErrorsShown_;
  bool closeAfterUpdate_ = false;  // the update was cancelled to close the window

  // Shared state of the window
  uint8_t uiLanguage_ = Chinese;
  uint8_t unitIndex_ = 2;
  int32_t meterRangeBar_ = 400;
  int32_t fullScalePsi_;
  std::string valueText_;

  std::unique_ptr<Impl> d_;
};

}  // namespace app
