#include "platform/win32/serial_port_win32.h"

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// The waits a read is set up for, the longest first: a tool's wait is cut to
// the next one below it (a longer wait comes as several reads), so that the
// port's time-outs change seldom while a tool counts its waits down.
constexpr DWORD kReadWaitsMs[] = {250, 100, 50, 20, 10, 5, 2, 1};

DWORD ReadWait(int maxWaitMs) {
  for (DWORD w : kReadWaitsMs)
    if (maxWaitMs >= static_cast<int>(w)) return w;
  return 0;
}

std::string Describe(const std::string& port, const char* what, const OpenFailure& f) {
  std::string s = "cannot open " + port + ": " + what + ": " + f.detail;
  if (f.code == EBUSY) s += " (another program is using the port)";
  if (f.code == ENOENT) s += " (no such port; is the adapter plugged in?)";
  return s;
}

}  // namespace

std::unique_ptr<PolledSerialPort> NewSystemSerialPort() { return std::make_unique<Win32SerialPort>(); }

Win32SerialPort::~Win32SerialPort() { stop(); }

bool Win32SerialPort::start(const std::string& devicePath, std::string* error) {
  stop();
  CommOpenStage stage{};
  const DWORD wait = 0;
  HANDLE h = OpenCommPort(devicePath, PolledTimeouts(wait), &failure_, &stage);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = Describe(devicePath, stage == CommOpenStage::Open ? "open" : "not a serial device", failure_);
    return false;
  }
  failure_ = {};
  handle_ = h;
  readWaitMs_ = wait;
  queue_.clear();
  queueStart_ = 0;
  return true;
}

void Win32SerialPort::stop() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  queue_.clear();
  queueStart_ = 0;
}

void Win32SerialPort::write(const uint8_t* data, std::size_t count) {
  if (handle_ == INVALID_HANDLE_VALUE || count == 0) return;
  queue_.insert(queue_.end(), data, data + count);
  flush();
}

std::size_t Win32SerialPort::pendingOutput() const {
  std::size_t n = queue_.size() - queueStart_;
  DWORD errors = 0;
  COMSTAT status{};
  if (handle_ != INVALID_HANDLE_VALUE && ClearCommError(handle_, &errors, &status)) n += status.cbOutQue;
  return n;
}

void Win32SerialPort::flush() {
  while (handle_ != INVALID_HANDLE_VALUE && queueStart_ < queue_.size()) {
    DWORD written = 0;
    if (!WriteFile(handle_, queue_.data() + queueStart_, static_cast<DWORD>(queue_.size() - queueStart_), &written,
                   nullptr)) {
      failed(GetLastError());
      return;
    }
    if (written == 0) break;  // the write time-out: the rest goes at the next poll
    queueStart_ += written;
  }
  if (queueStart_ == queue_.size()) {
    queue_.clear();
    queueStart_ = 0;
  }
}

void Win32SerialPort::failed(DWORD error) {
  if (IsDeviceGoneError(error)) {
    gone();
    return;
  }
  // A line error or the like: cleared, so that the port goes on. A port that
  // cannot even say its state is gone.
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle_, &errors, &status)) gone();
}

void Win32SerialPort::gone() {
  stop();
  if (onGone) onGone();
}

void Win32SerialPort::poll(int maxWaitMs) {
  const DWORD wait = ReadWait(maxWaitMs);
  if (handle_ == INVALID_HANDLE_VALUE) {
    if (wait > 0) Sleep(wait);
    return;
  }
  flush();
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (wait != readWaitMs_) {
    COMMTIMEOUTS t = PolledTimeouts(wait);
    if (!SetCommTimeouts(handle_, &t)) {
      failed(GetLastError());
      return;
    }
    readWaitMs_ = wait;
  }
  uint8_t buffer[4096];
  DWORD n = 0;
  const DWORD before = GetTickCount();
  if (!ReadFile(handle_, buffer, sizeof buffer, &n, nullptr)) {
    const DWORD error = GetLastError();
    failed(error);
    // An error that repeats at once must not turn the caller's wait into a spin.
    if (handle_ != INVALID_HANDLE_VALUE && GetTickCount() - before < wait) Sleep(std::min<DWORD>(wait, 10));
    return;
  }
  if (n > 0 && onReceive) onReceive(buffer, n);
  if (handle_ != INVALID_HANDLE_VALUE && queueStart_ < queue_.size()) flush();
}

}  // namespace platform
