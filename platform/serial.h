// The serial port the gauge is attached to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Why a device could not be opened, for a message in the user's language.
struct OpenFailure {
  int code = 0;         // errno value: ENOENT (not present), EACCES, EBUSY (held elsewhere), or another
  std::string detail;   // the system's own words (English)
  std::string group;    // EACCES: the group that may read and write the device, when one does
};

// Errors of the line a port has seen since it was opened: bytes lost or
// garbled on their way in (a fault of the cable, the baud rate or the device,
// not an unplug). Counted where the system reports them (Windows' COM ports);
// all 0 where it does not.
struct LineErrors {
  uint32_t overrun = 0;         // a byte came before the one before it was taken (the UART's or the driver's)
  uint32_t framing = 0;         // a byte without its stop bits: a wrong baud rate or a noisy line
  uint32_t parity = 0;
  uint32_t bufferOverflow = 0;  // the input buffer was full
  uint32_t breaks = 0;          // a break on the line
  uint32_t total() const { return overrun + framing + parity + bufferOverflow + breaks; }
  bool operator==(const LineErrors&) const = default;
};

// "3 overrun, 1 framing": the counts that are not 0, in that order.
inline std::string DescribeLineErrors(const LineErrors& e) {
  std::string s;
  const std::pair<uint32_t, const char*> counts[] = {{e.overrun, "overrun"},
                                                     {e.framing, "framing"},
                                                     {e.parity, "parity"},
                                                     {e.bufferOverflow, "input buffer overflow"},
                                                     {e.breaks, "break"}};
  for (const auto& [n, what] : counts) {
    if (n == 0) continue;
    if (!s.empty()) s += ", ";
    s += std::to_string(n) + " " + what;
  }
  return s;
}

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Opens the device exclusively at 19200 baud, 8 data bits, no parity, 2 stop
  // bits, no flow control, DTR and RTS off, and discards pending input.
  // On failure returns false and puts a message a user can act on in *error.
  virtual bool start(const std::string& devicePath, std::string* error) = 0;
  // The reason of the last failed start(), when the port can tell it (code 0
  // otherwise: then the text of start() is all there is).
  virtual OpenFailure lastOpenFailure() const { return {}; }
  // Closes the port if one is open; no receive callback runs afterwards.
  virtual void stop() = 0;
  virtual bool isOpen() const = 0;
  // Queues bytes for sending; never blocks.
  virtual void write(const uint8_t* data, std::size_t count) = 0;
  // Bytes queued by write() that have not yet left the port.
  virtual std::size_t pendingOutput() const = 0;
  // Line errors since the port was opened (see LineErrors).
  virtual LineErrors lineErrors() const { return {}; }
  // Why the port was last taken for gone or why a write failed, in the
  // system's words with its error code ("ReadFile: ... (Windows error 31)");
  // empty when the port has nothing to add.
  virtual std::string faultDetail() const { return {}; }

  // Received bytes, delivered on the GUI thread.
  std::function<void(const uint8_t*, std::size_t)> onReceive;
  // The device went away (unplugged, or the other end of a pty closed).
  std::function<void()> onGone;
  // Bytes queued by write() did not go out whole (the write failed, or went
  // out short within its time-out): the failure in the system's words with
  // its code. On the GUI thread, where the port reports it (the window's port
  // on Windows).
  std::function<void(const std::string& detail)> onWriteFailed;
};

// Test port: records writes, lets tests inject received bytes and failures.
class FakeSerialPort : public SerialPort {
 public:
  std::string openPath;
  bool failNextStart = false;
  std::string failMessage = "cannot open";
  OpenFailure failure;  // what lastOpenFailure() reports after a failed start
  std::vector<uint8_t> written;
  std::vector<std::vector<uint8_t>> writes;  // one entry per write() call
  int starts = 0, stops = 0;
  LineErrors errors;  // what lineErrors() reports
  std::string fault;  // what faultDetail() reports

  bool start(const std::string& path, std::string* error) override {
    ++starts;
    if (failNextStart) {
      failNextStart = false;
      if (error) *error = failMessage;
      return false;
    }
    openPath = path;
    open_ = true;
    return true;
  }
  void stop() override {
    ++stops;
    open_ = false;
  }
  bool isOpen() const override { return open_; }
  OpenFailure lastOpenFailure() const override { return failure; }
  LineErrors lineErrors() const override { return errors; }
  std::string faultDetail() const override { return fault; }
  void write(const uint8_t* d, std::size_t n) override {
    written.insert(written.end(), d, d + n);
    writes.emplace_back(d, d + n);
  }
  std::size_t pendingOutput() const override { return 0; }
  void receive(const std::vector<uint8_t>& bytes) {
    if (onReceive) onReceive(bytes.data(), bytes.size());
  }
  void receive(const std::string& text) {
    if (onReceive) onReceive(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

 private:
  bool open_ = false;
};

}  // namespace platform
