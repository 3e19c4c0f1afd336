#include "platform/win32/serial_port_win32_window.h"

namespace platform {

Win32WindowSerialPort::~Win32WindowSerialPort() { stop(); }

bool Win32WindowSerialPort::start(const std::string& devicePath, std::string* error) {
  stop();
  failure_ = {};
  COMMTIMEOUTS timeouts{};
  // A read returns at once with what has arrived (nothing, if nothing has).
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = 1000;
  CommOpenStage stage{};
  HANDLE h = OpenCommPort(devicePath, timeouts, &failure_, &stage);
  if (h == INVALID_HANDLE_VALUE) {
    if (error)
      *error = (stage == CommOpenStage::Open ? "Cannot open " : "Cannot set up ") + devicePath + ": " + failure_.detail;
    return false;
  }
  handle_ = h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.clear();
    outbox_.clear();
    sending_ = 0;
    posted_ = false;
    gone_ = false;
  }
  stopping_ = false;
  const unsigned generation = ++generation_;
  reader_ = std::thread([this, h, generation] { readLoop(h, generation); });
  return true;
}

void Win32WindowSerialPort::stop() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  ++generation_;  // messages still on their way are ignored
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.clear();
  outbox_.clear();
  sending_ = 0;
  posted_ = false;
}

void Win32WindowSerialPort::write(const uint8_t* data, std::size_t count) {
  if (handle_ == INVALID_HANDLE_VALUE || count == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_.insert(outbox_.end(), data, data + count);
}

std::size_t Win32WindowSerialPort::pendingOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbox_.size() + sending_;
}

void Win32WindowSerialPort::readLoop(HANDLE h, unsigned generation) {
  uint8_t buffer[4096];
  std::vector<uint8_t> sending;
  auto post = [&] {
    // One message at a time: the window takes everything read so far.
    if (!posted_ && window_) {
      posted_ = true;
      PostMessageW(window_, message_, generation, 0);
    }
  };
  while (!stopping_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sending.swap(outbox_);
      sending_ = sending.size();
    }
    if (!sending.empty()) {
      DWORD written = 0;
      // A failing write is dropped, as the port's writes always were.
      WriteFile(h, sending.data(), static_cast<DWORD>(sending.size()), &written, nullptr);
      sending.clear();
      std::lock_guard<std::mutex> lock(mutex_);
      sending_ = 0;
    }
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      std::lock_guard<std::mutex> lock(mutex_);
      gone_ = true;
      post();
      return;
    }
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      inbox_.insert(inbox_.end(), buffer, buffer + n);
      post();
      continue;  // more may be waiting
    }
    Sleep(kPollMs);
  }
}

void Win32WindowSerialPort::deliver(WPARAM generation) {
  if (static_cast<unsigned>(generation) != generation_ || handle_ == INVALID_HANDLE_VALUE) return;
  std::vector<uint8_t> bytes;
  bool gone = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.swap(inbox_);
    gone = gone_;
    gone_ = false;
    posted_ = false;
  }
  if (!bytes.empty() && onReceive) onReceive(bytes.data(), bytes.size());
  if (gone) {
    // The reading thread has ended; the port is released before anyone hears of it.
    stop();
    if (onGone) onGone();
  }
}

}  // namespace platform
