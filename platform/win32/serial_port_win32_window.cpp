#include "platform/win32/serial_port_win32_window.h"

#include <algorithm>

namespace platform {

Win32WindowSerialPort::~Win32WindowSerialPort() {
  stop();
  if (wake_) CloseHandle(wake_);
}

bool Win32WindowSerialPort::start(const std::string& devicePath, std::string* error) {
  stop();
  failure_ = {};
  COMMTIMEOUTS timeouts{};
  // No read time-out: a read ends when it has what it asked for (one byte
  // when the input queue is empty, what the queue holds otherwise).
  timeouts.WriteTotalTimeoutConstant = 1000;
  CommOpenStage stage{};
  HANDLE h = OpenCommPort(devicePath, timeouts, &failure_, &stage, /*overlapped=*/true);
  if (h == INVALID_HANDLE_VALUE) {
    if (error)
      *error = (stage == CommOpenStage::Open ? "Cannot open " : "Cannot set up ") + devicePath + ": " + failure_.detail;
    return false;
  }
  if (!wake_) wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  handle_ = h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.clear();
    outbox_.clear();
    sending_ = 0;
    posted_ = false;
    gone_ = false;
    writeFailures_.clear();
    lineErrors_ = {};
    fault_.clear();
  }
  stopping_ = false;
  ResetEvent(wake_);
  const unsigned generation = ++generation_;
  reader_ = std::thread([this, h, generation] { readLoop(h, generation); });
  return true;
}

void Win32WindowSerialPort::stop() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  stopping_ = true;
  SetEvent(wake_);
  if (reader_.joinable()) reader_.join();
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  ++generation_;  // messages still on their way are ignored
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.clear();
  outbox_.clear();
  sending_ = 0;
  posted_ = false;
  writeFailures_.clear();
}

void Win32WindowSerialPort::write(const uint8_t* data, std::size_t count) {
  if (handle_ == INVALID_HANDLE_VALUE || count == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_.insert(outbox_.end(), data, data + count);
  }
  SetEvent(wake_);
}

std::size_t Win32WindowSerialPort::pendingOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbox_.size() + sending_;
}

LineErrors Win32WindowSerialPort::lineErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lineErrors_;
}

std::string Win32WindowSerialPort::faultDetail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

void Win32WindowSerialPort::post(unsigned generation) {
  // One message at a time: the window takes everything so far. (Called with
  // the mutex held.)
  if (!posted_ && window_) {
    posted_ = true;
    PostMessageW(window_, message_, generation, 0);
  }
}

bool Win32WindowSerialPort::lost(HANDLE h, const char* call, DWORD error, unsigned generation) {
  DWORD errors = 0;
  COMSTAT status{};
  // A removed device, or a port that cannot even say its state: gone.
  const bool gone = IsDeviceGoneError(error) || !ClearCommError(h, &errors, &status);
  std::lock_guard<std::mutex> lock(mutex_);
  CountLineErrors(errors, &lineErrors_);
  fault_ = CallFailure(call, error);
  if (gone) {
    gone_ = true;
    post(generation);
  }
  return gone;
}

void Win32WindowSerialPort::readLoop(HANDLE h, unsigned generation) {
  uint8_t buffer[4096];
  std::vector<uint8_t> sending;
  OVERLAPPED readOp{}, writeOp{};
  readOp.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  writeOp.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool reading = false;
  bool ended = false;  // the port is gone

  // A read's bytes to the window; a read that brought nothing is asked after
  // the port's state (Wine's reads of a pseudo-terminal that went away end
  // so), and does not turn the wait into a spin.
  auto received = [&](DWORD n) {
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      inbox_.insert(inbox_.end(), buffer, buffer + n);
      post(generation);
      return;
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(h, &errors, &status)) {
      ended = lost(h, "ClearCommError", GetLastError(), generation);
      return;
    }
    if (status.cbInQue == 0) WaitForSingleObject(wake_, 10);
  };

  while (!stopping_ && !ended) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sending.swap(outbox_);
      sending_ = sending.size();
    }
    if (!sending.empty()) {
      DWORD written = 0;
      ResetEvent(writeOp.hEvent);
      bool ok = WriteFile(h, sending.data(), static_cast<DWORD>(sending.size()), &written, &writeOp) != 0;
      DWORD error = ok ? 0 : GetLastError();
      if (!ok && error == ERROR_IO_PENDING) {
        ok = GetOverlappedResult(h, &writeOp, &written, TRUE) != 0;
        error = ok ? 0 : GetLastError();
      }
      if (ok && written < sending.size()) error = ERROR_TIMEOUT;  // not all went out within the write time-out
      if (error != 0) {
        ended = lost(h, "WriteFile", error, generation);
        std::lock_guard<std::mutex> lock(mutex_);
        writeFailures_.push_back(CallFailure("WriteFile", error) + ": " + std::to_string(written) + " of " +
                                 std::to_string(sending.size()) + " bytes sent");
        post(generation);
      }
      sending.clear();
      std::lock_guard<std::mutex> lock(mutex_);
      sending_ = 0;
      if (ended) break;
    }
    if (!reading) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(h, &errors, &status)) {
        ended = lost(h, "ClearCommError", GetLastError(), generation);
        break;
      }
      if (errors != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        CountLineErrors(errors, &lineErrors_);
        post(generation);
      }
      // What the queue holds is there at once; with nothing there, one byte
      // ends the wait the moment it comes.
      const DWORD want = std::clamp<DWORD>(status.cbInQue, 1, sizeof buffer);
      DWORD n = 0;
      ResetEvent(readOp.hEvent);
      if (ReadFile(h, buffer, want, &n, &readOp)) {
        received(n);
        continue;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) {
        ended = lost(h, "ReadFile", error, generation);
        if (!ended) WaitForSingleObject(wake_, 10);  // a line error that repeats at once is no spin
        continue;
      }
      reading = true;
    }
    HANDLE waits[2] = {readOp.hEvent, wake_};
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0) {
      reading = false;
      DWORD n = 0;
      if (GetOverlappedResult(h, &readOp, &n, FALSE)) {
        received(n);
      } else {
        ended = lost(h, "ReadFile", GetLastError(), generation);
        if (!ended) WaitForSingleObject(wake_, 10);
      }
    }
    // The wake-up: something to send, or the port closes.
  }
  if (reading) {
    CancelIo(h);
    DWORD n = 0;
    GetOverlappedResult(h, &readOp, &n, TRUE);
  }
  CloseHandle(readOp.hEvent);
  CloseHandle(writeOp.hEvent);
}

void Win32WindowSerialPort::deliver(WPARAM generation) {
  if (static_cast<unsigned>(generation) != generation_ || handle_ == INVALID_HANDLE_VALUE) return;
  std::vector<uint8_t> bytes;
  std::vector<std::string> writeFailures;
  bool gone = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.swap(inbox_);
    writeFailures.swap(writeFailures_);
    gone = gone_;
    gone_ = false;
    posted_ = false;
  }
  if (!bytes.empty() && onReceive) onReceive(bytes.data(), bytes.size());
  for (const std::string& failure : writeFailures)
    if (onWriteFailed) onWriteFailed(failure);
  if (gone) {
    // The reading thread has ended; the port is released before anyone hears of it.
    stop();
    if (onGone) onGone();
  }
}

}  // namespace platform
