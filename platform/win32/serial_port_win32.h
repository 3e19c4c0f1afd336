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
  bool isOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  // Queues the bytes and sends what the port takes within its write time-out.
  void write(const uint8_t* data, std::size_t count) override;
  // Queued bytes plus those in the driver's output queue.
  std::size_t pendingOutput() const override;
  // Reads what the port's input queue holds at once; with nothing there,
  // waits up to maxWaitMs (at most a quarter of a second) for a byte and
  // returns with it and whatever came with it, so that every byte is handed
  // on as it comes, also on a saturated line. A read or write that fails with
  // an error of a removed device (IsDeviceGoneError), and a port that cannot
  // say its state (ClearCommError fails; asked after every read that brought
  // nothing, since Wine's reads of a pseudo-terminal that went away return
  // nothing rather than fail), close the port and report it through onGone.
  void poll(int maxWaitMs) override;
  LineErrors lineErrors() const override { return lineErrors_; }
  std::string faultDetail() const override { return fault_; }
  // Before the port closes, what it still holds to send leaves the device
  // (FlushFileBuffers: the bridge's buffer, not only the driver's queue).
  void stop() override;

 private:
  void flush();
  // The port's state: the bytes in its input queue (line errors counted).
  // False when it cannot say: then it is gone.
  bool queued(DWORD* bytes);
  // Sets the read time-out; false (and gone) when the port refuses.
  bool setReadWait(DWORD wait);
  // Reads up to `count` bytes and hands them on; false when the port is gone.
  bool read(uint8_t* buffer, DWORD count, DWORD* got);
  // A failed read, write or status query: the device is gone, or the error
  // is cleared and the next poll tries again.
  void failed(const char* call, DWORD error);
  void gone(const char* call, DWORD error);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OpenFailure failure_;
  DWORD readWaitMs_ = 0;  // the read time-out the port is set to
  std::vector<uint8_t> queue_;
  std::size_t queueStart_ = 0;  // bytes of queue_ already sent
  mutable LineErrors lineErrors_;  // pendingOutput() asks the port's state too
  mutable DWORD statusError_ = 0;  // pendingOutput() found the port without a state
  std::string fault_;
  bool gone_ = false;  // taken for gone: nothing left to flush
};

}  // namespace platform
