// The serial port on POSIX systems, without Qt: termios at 19200 8N2, raw,
// exclusive, with a non-blocking output queue and a poll()-based wait. Used by
// both command-line tools, qor-flash and qor-record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/polled_serial.h"

namespace platform {

class PosixSerialPort final : public PolledSerialPort {
 public:
  PosixSerialPort() = default;
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool start(const std::string& devicePath, std::string* error) override;
  // Gives up exclusive use and closes the device, so that the next program
  // (of any user) may open it.
  void stop() override;
  bool isOpen() const override { return fd_ >= 0; }
  // Queues the bytes and sends as much as the device takes now.
  void write(const uint8_t* data, std::size_t count) override;
  // Queued bytes plus those still in the driver's output buffer.
  std::size_t pendingOutput() const override;
  // The errno value of the last failed start() (ENOENT: no such device,
  // EACCES: no permission, EBUSY: held by another program, ENOTTY: not a
  // serial device); 0 after a good one.
  int lastOpenErrno() const { return lastOpenErrno_; }
  OpenFailure lastOpenFailure() const override { return {lastOpenErrno_, {}, {}}; }

  // Waits with poll(2) on the device; see PolledSerialPort.
  void poll(int maxWaitMs) override;

 private:
  void flush();
  void gone();

  int fd_ = -1;
  int lastOpenErrno_ = 0;
  std::vector<uint8_t> queue_;
  std::size_t queueStart_ = 0;  // bytes of queue_ already sent
};

}  // namespace platform
