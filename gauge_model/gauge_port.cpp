/*
 * Runs the gauge model behind the serial port interface and switches between it and the system's
 * port. Opening the gauge port only schedules the power-on; each pump() then advances the device
 * to the clock's time and passes on what it sent. The combined port picks its target by name in
 * start() and forwards calls and events for that port alone.
 */
#include "gauge_model/gauge_port.h"

#include "gauge_model/demo_gauge.h"

namespace sim {

LineConfig DemoGaugeLines() {
  LineConfig cfg;
  cfg.rangeBar = kDemoRangeBar;
  cfg.unit = Unit::Bar;
  cfg.periodMs = kDemoReadingPeriodMs;
  cfg.wave.shape = Shape::Sine;
  cfg.wave.offset = kDemoOffsetBar;
  cfg.wave.amplitude = kDemoAmplitudeBar;
  cfg.wave.periodMs = kDemoWavePeriodMs;
  return cfg;
}

GaugeSerialPort::GaugeSerialPort(LineConfig lines, platform::Clock& clock, std::string path)
    : device_(std::move(lines)), clock_(clock), path_(std::move(path)) {
  lastMillis_ = clock_.millis();
}

uint64_t GaugeSerialPort::nowMs() {
  // The clock wraps like a 32-bit tick count; the gauge's time does not.
  const uint32_t m = clock_.millis();
  // The unsigned difference survives a wrap: from 4294967290 to 10 it is 16. Calls must come less
  // than 2^32 ms apart, or a whole turn of the clock is lost.
  elapsedMs_ += static_cast<uint32_t>(m - lastMillis_);
  lastMillis_ = m;
  return elapsedMs_;
}

bool GaugeSerialPort::start(const std::string& devicePath, std::string* error) {
  if (devicePath != path_) {
    if (error) *error = "no such port: " + devicePath;
    return false;
  }
  // Starting a port that is already open leaves the gauge running, but onStarted is still called.
  if (!open_) {
    open_ = true;
    powerOnDue_ = true;
    powerOnAtMs_ = nowMs() + kPowerOnDelayMs;
  }
  if (onStarted) onStarted();
  return true;
}

void GaugeSerialPort::stop() {
  open_ = false;
  powerOnDue_ = false;
  // Closing the port switches the gauge off: at the next open it starts
  // afresh with its range line.
  device_.powerOff();
}

void GaugeSerialPort::write(const uint8_t* data, std::size_t count) {
  if (!open_ || count == 0) return;
  device_.receive(std::string(reinterpret_cast<const char*>(data), count), nowMs());
}

void GaugeSerialPort::pump() {
  if (!open_) return;
  const uint64_t now = nowMs();
  if (powerOnDue_ && now >= powerOnAtMs_) {
    powerOnDue_ = false;
    device_.powerOn(now);
  }
  const std::string bytes = device_.tick(now);
  // The receiver may close the port; nothing of this object is used after the call.
  if (!bytes.empty() && onReceive) onReceive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int64_t GaugeSerialPort::msUntilWork() {
  if (!open_) return -1;
  const uint64_t now = nowMs();
  uint64_t wake = device_.nextWakeMs();
  // Until the power-on the device has nothing of its own to do, so this time is what wakes the
  // owner.
  if (powerOnDue_ && powerOnAtMs_ < wake) wake = powerOnAtMs_;
  if (wake == LinePacer::kNever) return -1;
  return wake <= now ? 0 : static_cast<int64_t>(wake - now);
}

GaugeOrSystemPort::GaugeOrSystemPort(GaugeSerialPort& gauge, platform::SerialPort& system)
    : gauge_(gauge), system_(system) {
  // These handlers capture this and replace those set on the two ports, so this object must stay
  // in place while either port can call back.
  gauge_.onReceive = [this](const uint8_t* d, std::size_t n) {
    if (active_ == &gauge_ && onReceive) onReceive(d, n);
  };
  system_.onReceive = [this](const uint8_t* d, std::size_t n) {
    if (active_ == &system_ && onReceive) onReceive(d, n);
  };
  system_.onGone = [this] {
    if (active_ == &system_ && onGone) onGone();
  };
  system_.onWriteFailed = [this](const std::string& detail) {
    if (active_ == &system_ && onWriteFailed) onWriteFailed(detail);
  };
}

bool GaugeOrSystemPort::start(const std::string& devicePath, std::string* error) {
  platform::SerialPort& port = devicePath == gauge_.path() ? static_cast<platform::SerialPort&>(gauge_) : system_;
  if (active_ && active_ != &port) active_->stop();
  // Set before the port starts, so that events raised during start() pass the handlers' check.
  active_ = &port;
  const bool ok = port.start(devicePath, error);
  lastFailure_ = ok ? platform::OpenFailure{} : port.lastOpenFailure();
  return ok;
}

void GaugeOrSystemPort::stop() {
  // active_ is kept, so fault details and line errors can still be asked of the port after it is
  // closed.
  if (active_) active_->stop();
}

void GaugeOrSystemPort::write(const uint8_t* data, std::size_t count) {
  if (active_) active_->write(data, count);
}

}  // namespace sim
