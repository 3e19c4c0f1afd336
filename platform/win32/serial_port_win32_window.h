// The gauge's serial port for the window program on Windows: the COM port
// opened exclusively at 19200 baud 8N2 with DTR and RTS off, read by a thread
// of its own and handed to the GUI thread as a window message. The thread
// turns the port's read and write cycle (CommChannel, overlapped I/O: no
// polling and no comm events, which Wine does not deliver for a
// pseudo-terminal behind a COM port): it waits for a read of one byte, which
// ends the moment a byte comes, then reads what the input queue holds; writes
// are queued by write() and sent by the same thread, which write() wakes, so
// write() never blocks and an idle port costs nothing.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/win32/comm_channel.h"

namespace platform {

// Not copied or moved (nor is its channel).
class Win32WindowSerialPort : public SerialPort {
 public:
  ~Win32WindowSerialPort() override;

  // Where the reading thread posts `message` (wParam: the open's number):
  // the window then calls deliver() with that wParam on the GUI thread.
  void setWindow(HWND window, UINT message) {
    window_ = window;
    message_ = message;
  }

  bool start(const std::string& devicePath, std::string* error) override;
  OpenFailure lastOpenFailure() const override { return failure_; }
  void stop() override;
  bool isOpen() const override { return channel_.isOpen(); }
  void write(const uint8_t* data, std::size_t count) override;
  std::size_t pendingOutput() const override;
  LineErrors lineErrors() const override { return channel_.lineErrors(); }
  std::string faultDetail() const override { return channel_.faultDetail(); }

  // A write that did not go out whole reaches onWriteFailed from deliver();
  // its bytes are not sent again.
  // Hands the bytes read so far to onReceive, a failed write to
  // onWriteFailed, or reports the port gone; a message from an earlier open
  // is ignored.
  void deliver(WPARAM generation);

 private:
  void readLoop(unsigned generation);
  void post(unsigned generation);

  HWND window_ = nullptr;
  UINT message_ = WM_APP;
  CommChannel channel_{CommChannel::Mode::Overlapped};
  OpenFailure failure_;
  std::thread reader_;
  std::atomic<bool> stopping_{false};
  unsigned generation_ = 0;

  mutable std::mutex mutex_;
  std::vector<uint8_t> inbox_;    // read, not yet delivered
  std::vector<uint8_t> outbox_;   // queued by write(), not yet sent
  std::size_t sending_ = 0;       // taken from the outbox, being written
  bool posted_ = false;           // a message is on its way to the window
  bool gone_ = false;             // the port failed; reported once
  std::vector<std::string> writeFailures_;  // not yet delivered
};

}  // namespace platform
