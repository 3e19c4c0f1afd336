// The simulated gauge inside the program: the gauge model behind the serial
// port interface, for a system without pseudo-terminals (the window's --demo
// on Windows). The gauge switches itself on a moment after its port is opened,
// sends its range line and then its readings at their period, paced at the
// serial line's rate as on a real cable.
//
// Nothing runs by itself: the owner calls pump() on the GUI thread when
// msUntilWork() says so (a window timer), and the received bytes reach
// onReceive from there, as a port's receive event would.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "gauge_model/gauge_device.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace sim {

class GaugeSerialPort : public platform::SerialPort {
 public:
  // As the simulator's gauge: switched on this long after the port is opened.
  static constexpr uint32_t kPowerOnDelayMs = 200;

  // path: the name the port answers to in start(); any other name is refused.
  GaugeSerialPort(LineConfig lines, platform::Clock& clock, std::string path);

  const std::string& path() const { return path_; }

  bool start(const std::string& devicePath, std::string* error) override;
  void stop() override;
  bool isOpen() const override { return open_; }
  // The gauge has no boot loader here: what the PC writes is dropped.
  void write(const uint8_t* data, std::size_t count) override;
  std::size_t pendingOutput() const override { return 0; }

  // Brings the gauge up to the clock's time and hands the bytes that have
  // reached the PC by then to onReceive.
  void pump();
  // Milliseconds from now until pump() has something to do (0: at once);
  // -1 while the port is closed.
  int64_t msUntilWork();

  // Called after each successful start(), so the owner can schedule pump().
  std::function<void()> onStarted;

 private:
  uint64_t nowMs();

  GaugeDevice device_;
  platform::Clock& clock_;
  std::string path_;
  bool open_ = false;
  bool powerOnDue_ = false;
  uint64_t powerOnAtMs_ = 0;
  uint32_t lastMillis_ = 0;
  uint64_t elapsedMs_ = 0;
};

// The port the window uses when the simulated gauge is built in: the gauge's
// own name opens the simulated gauge, any other name the system's port.
class GaugeOrSystemPort : public platform::SerialPort {
 public:
  GaugeOrSystemPort(GaugeSerialPort& gauge, platform::SerialPort& system);

  bool start(const std::string& devicePath, std::string* error) override;
  platform::OpenFailure lastOpenFailure() const override { return lastFailure_; }
  void stop() override;
  bool isOpen() const override { return active_ && active_->isOpen(); }
  void write(const uint8_t* data, std::size_t count) override;
  std::size_t pendingOutput() const override { return active_ ? active_->pendingOutput() : 0; }
  platform::LineErrors lineErrors() const override { return active_ ? active_->lineErrors() : platform::LineErrors{}; }
  std::string faultDetail() const override { return active_ ? active_->faultDetail() : std::string(); }

 private:
  GaugeSerialPort& gauge_;
  platform::SerialPort& system_;
  platform::SerialPort* active_ = nullptr;
  platform::OpenFailure lastFailure_;
};

}  // namespace sim
