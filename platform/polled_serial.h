// The serial port of the command-line tools, qor-record and qor-flash: one
// thread, no event loop. The tool calls poll() whenever it waits; the port
// sends what is queued, hands received bytes to onReceive and reports a
// device that went away through onGone, all inside poll().
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace platform {

class PolledSerialPort : public SerialPort {
 public:
  // Waits up to maxWaitMs for received bytes (or room to send queued ones),
  // hands received bytes to onReceive and sends what it can. Returns soon
  // after something happened. A device that went away is closed and reported
  // through onGone.
  virtual void poll(int maxWaitMs) = 0;

  // Polls until every queued byte has left (the driver's buffer included) or
  // timeoutMs have passed; true when nothing is left to send.
  bool drain(uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (isOpen() && pendingOutput() > 0 && Clock::now() < end) poll(10);
    return !isOpen() || pendingOutput() == 0;
  }
};

// The system's serial port for the tools: termios on POSIX systems, the COM
// port API on Windows. Device names: a path such as /dev/ttyUSB0 there,
// COMn or \\.\COMn here.
std::unique_ptr<PolledSerialPort> NewSystemSerialPort();

// Test port: opens whatever it is asked to (or fails as told), records what is
// written, and runs `step` at every poll(), where a test advances its clock
// and plays the device: bytes to deliver, an unplug, a reply to what was
// written.
class FakePolledSerialPort : public PolledSerialPort {
 public:
  // What the next start()s do: each entry is a failure (an errno value such as
  // ENOENT or EBUSY); an empty list, or 0, opens.
  std::deque<int> startFailures;
  std::vector<std::string> opened;  // every path opened, in order
  std::vector<uint8_t> written;
  std::size_t pending = 0;  // what pendingOutput() reports
  std::function<void(int maxWaitMs)> step;
  int polls = 0, stops = 0;
  // What lineErrors() and faultDetail() report (a step may change them).
  LineErrors errors;
  std::string fault;

  bool start(const std::string& path, std::string* error) override {
    const int failure = startFailures.empty() ? 0 : startFailures.front();
    if (!startFailures.empty()) startFailures.pop_front();
    if (failure != 0) {
      failure_ = {failure, "fake failure " + std::to_string(failure), ""};
      if (error) *error = "cannot open " + path + ": " + failure_.detail;
      return false;
    }
    failure_ = {};
    opened.push_back(path);
    open_ = true;
    return true;
  }
  OpenFailure lastOpenFailure() const override { return failure_; }
  void stop() override {
    if (open_) ++stops;
    open_ = false;
  }
  bool isOpen() const override { return open_; }
  void write(const uint8_t* data, std::size_t count) override {
    if (open_) written.insert(written.end(), data, data + count);
  }
  std::size_t pendingOutput() const override { return pending; }
  LineErrors lineErrors() const override { return errors; }
  std::string faultDetail() const override { return fault; }
  void poll(int maxWaitMs) override {
    ++polls;
    if (step) step(maxWaitMs);
  }

  // For step: bytes arrive from the device.
  void receive(const std::string& bytes) {
    if (open_ && onReceive) onReceive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void receive(const std::vector<uint8_t>& bytes) {
    if (open_ && onReceive) onReceive(bytes.data(), bytes.size());
  }
  // For step: the device goes away, as the real ports report it.
  void unplug() {
    if (!open_) return;
    stop();
    if (onGone) onGone();
  }

 private:
  bool open_ = false;
  OpenFailure failure_;
};

}  // namespace platform
