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
  lineErrors_ = {};
  statusError_ = 0;
  gone_ = false;
  fault_.clear();
  return true;
}

void Win32SerialPort::stop() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  // What the driver and the device still hold leaves the line before the
  // port closes (a port that went away fails at once).
  if (!gone_) FlushFileBuffers(handle_);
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
  if (handle_ == INVALID_HANDLE_VALUE) return n;
  if (ClearCommError(handle_, &errors, &status)) {
    CountLineErrors(errors, &lineErrors_);
    n += status.cbOutQue;
  } else if (statusError_ == 0) {
    statusError_ = GetLastError();  // the next poll reports the port gone
    if (statusError_ == 0) statusError_ = ERROR_GEN_FAILURE;
  }
  return n;
}

void Win32SerialPort::flush() {
  while (handle_ != INVALID_HANDLE_VALUE && queueStart_ < queue_.size()) {
    DWORD written = 0;
    if (!WriteFile(handle_, queue_.data() + queueStart_, static_cast<DWORD>(queue_.size() - queueStart_), &written,
                   nullptr)) {
      failed("WriteFile", GetLastError());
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

void Win32SerialPort::failed(const char* call, DWORD error) {
  if (IsDeviceGoneError(error)) {
    gone(call, error);
    return;
  }
  // A line error or the like: cleared (and counted), so that the port goes
  // on. A port that cannot even say its state is gone.
  fault_ = CallFailure(call, error);
  DWORD bytes = 0;
  queued(&bytes);
}

void Win32SerialPort::gone(const char* call, DWORD error) {
  fault_ = CallFailure(call, error);
  gone_ = true;
  stop();
  if (onGone) onGone();
}

bool Win32SerialPort::queued(DWORD* bytes) {
  if (statusError_ != 0) {
    const DWORD error = statusError_;
    statusError_ = 0;
    gone("ClearCommError", error);
    return false;
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle_, &errors, &status)) {
    gone("ClearCommError", GetLastError());
    return false;
  }
  CountLineErrors(errors, &lineErrors_);
  *bytes = status.cbInQue;
  return true;
}

bool Win32SerialPort::setReadWait(DWORD wait) {
  if (wait == readWaitMs_) return true;
  COMMTIMEOUTS t = PolledTimeouts(wait);
  if (!SetCommTimeouts(handle_, &t)) {
    failed("SetCommTimeouts", GetLastError());
    return false;
  }
  readWaitMs_ = wait;
  return true;
}

bool Win32SerialPort::read(uint8_t* buffer, DWORD count, DWORD* got) {
  *got = 0;
  if (!ReadFile(handle_, buffer, count, got, nullptr)) {
    *got = 0;
    const DWORD before = GetTickCount();
    failed("ReadFile", GetLastError());
    // An error that repeats at once must not turn the caller's wait into a spin.
    if (handle_ != INVALID_HANDLE_VALUE && readWaitMs_ > 0 && GetTickCount() - before < readWaitMs_)
      Sleep(std::min<DWORD>(readWaitMs_, 10));
    return false;
  }
  return true;
}

void Win32SerialPort::poll(int maxWaitMs) {
  const DWORD wait = ReadWait(maxWaitMs);
  if (handle_ == INVALID_HANDLE_VALUE) {
    if (wait > 0) Sleep(wait);
    return;
  }
  flush();
  if (handle_ == INVALID_HANDLE_VALUE) return;
  uint8_t buffer[4096];
  DWORD have = 0, bytes = 0;
  if (!queued(&bytes)) return;
  if (bytes == 0 && wait > 0) {
    // Nothing there yet: a one-byte read ends the moment a byte comes.
    if (!setReadWait(wait) || !read(buffer, 1, &have)) return;
    if (have == 0) {
      // Nothing came within the wait. A port whose device went away can
      // answer so too (Wine, once the pseudo-terminal is gone): its state
      // tells.
      queued(&bytes);
      return;
    }
    if (!queued(&bytes)) return;
  }
  // What the queue holds is there: it is read at once.
  bytes = std::min<DWORD>(bytes, static_cast<DWORD>(sizeof buffer - have));
  if (bytes > 0 && (wait > 0 || setReadWait(0))) {
    DWORD more = 0;
    read(buffer + have, bytes, &more);
    have += more;
  }
  if (handle_ == INVALID_HANDLE_VALUE) return;
  if (have > 0 && onReceive) onReceive(buffer, have);
  if (handle_ != INVALID_HANDLE_VALUE && queueStart_ < queue_.size()) flush();
}

}  // namespace platform
