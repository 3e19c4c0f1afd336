// The serial port of the command-line tools on Windows: the COM port opened
// exclusively at 19200 baud 8N2 with DTR and RTS off, read in the tool's own
// thread by ReadFile with short time-outs (no comm events, which Wine does not
// deliver for a pseudo-terminal behind a COM port), so that a tool waiting for
// bytes looks at Ctrl-C and its clock at least every maxWaitMs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/polled_serial.h"
#include "platform/win32/comm_channel.h"

namespace platform {

// Not copied or moved (nor is its channel).
class Win32SerialPort : public PolledSerialPort {
 public:
  ~Win32SerialPort() override;

  // devicePath: COMn or \\.\COMn. Failures as on POSIX systems: ENOENT for a
  // port that is not there, EBUSY for one another program holds; a device that
  // takes no line settings is "not a serial device".
  bool start(const std::string& devicePath, std::string* error) override;
  OpenFailure lastOpenFailure() const override { return failure_; }
  bool isOpen() const override { return channel_.isOpen(); }
  // Queues the bytes and sends what the port takes within its write time-out.
  void write(const uint8_t* data, std::size_t count) override;
  // Queued bytes plus those in the driver's output queue.
  std::size_t pendingOutput() const override;
  // One turn of the port's read and write cycle (CommChannel): reads what the
  // input queue holds at once; with nothing there, waits up to maxWaitMs (at
  // most a quarter of a second) for a byte and returns with it and whatever
  // came with it, so that every byte is handed on as it comes, also on a
  // saturated line. A device that went away (CommChannel's error policy)
  // closes the port and is reported through onGone.
  void poll(int maxWaitMs) override;
  LineErrors lineErrors() const override { return channel_.lineErrors(); }
  std::string faultDetail() const override { return channel_.faultDetail(); }
  // Before the port closes, what it still holds to send leaves the device
  // (FlushFileBuffers: the bridge's buffer, not only the driver's queue).
  void stop() override;

 private:
  // Sends what is queued; true when the port turned out gone (then closed
  // and reported).
  bool flush();
  bool reportIfGone();

  CommChannel channel_{CommChannel::Mode::Polled};
  OpenFailure failure_;
  std::vector<uint8_t> queue_;
  std::size_t queueStart_ = 0;  // bytes of queue_ already sent
};

}  // namespace platform
