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
#include "platform/win32/comm_port.h"

namespace platform {

class Win32SerialPort : public PolledSerialPort {
 public:
  Win32SerialPort() = default;
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  // devicePath: COMn or \\.\COMn. Failures as on POSIX systems: ENOENT for a
  // port that is not there, EBUSY for one another program holds; a device that
  // takes no line settings is "not a serial device".
  bool start(const std::string& devicePath, std::string* error) override;
  OpenFailure lastOpenFailure() const override { return failure_; }
  void stop() override;
  bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  // Queues the bytes and sends what the port takes within its write time-out.
  void write(const uint8_t* data, std::size_t count) override;
  // Queued bytes plus those in the driver's output queue.
  std::size_t pendingOutput() const override;
  // One read that waits up to maxWaitMs (at most a quarter of a second) for
  // the first byte, and returns 5 ms after the last one. A read or write
  // that fails with an error of a removed device (IsDeviceGoneError) closes
  // the port and reports it through onGone.
  void poll(int maxWaitMs) override;

 private:
  void flush();
  // A failed read, write or status query: the device is gone, or the error
  // is cleared and the next poll tries again.
  void failed(DWORD error);
  void gone();

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OpenFailure failure_;
  DWORD readWaitMs_ = 0;  // the read time-out the port is set to
  std::vector<uint8_t> queue_;
  std::size_t queueStart_ = 0;  // bytes of queue_ already sent
};

}  // namespace platform
