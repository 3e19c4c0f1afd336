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
  if (!channel_.open(devicePath, &failure_, &stage)) {
    if (error) *error = Describe(devicePath, stage == CommOpenStage::Open ? "open" : "not a serial device", failure_);
    return false;
  }
  failure_ = {};
  queue_.clear();
  queueStart_ = 0;
  return true;
}

void Win32SerialPort::stop() {
  if (!channel_.isOpen()) return;
  channel_.close(/*flush=*/true);
  queue_.clear();
  queueStart_ = 0;
}

void Win32SerialPort::write(const uint8_t* data, std::size_t count) {
  if (!isOpen() || count == 0) return;
  queue_.insert(queue_.end(), data, data + count);
  flush();
}

std::size_t Win32SerialPort::pendingOutput() const { return queue_.size() - queueStart_ + channel_.outQueue(); }

bool Win32SerialPort::flush() {
  if (queueStart_ < queue_.size()) {
    DWORD error = 0;
    queueStart_ += channel_.send(queue_.data() + queueStart_, static_cast<DWORD>(queue_.size() - queueStart_), &error);
  }
  if (queueStart_ == queue_.size()) {
    queue_.clear();
    queueStart_ = 0;
  }
  return reportIfGone();
}

bool Win32SerialPort::reportIfGone() {
  if (!channel_.isOpen() || !channel_.gone()) return false;
  stop();
  if (onGone) onGone();
  return true;
}

void Win32SerialPort::poll(int maxWaitMs) {
  const DWORD wait = ReadWait(maxWaitMs);
  if (!isOpen()) {
    if (wait > 0) Sleep(wait);
    return;
  }
  if (flush()) return;
  const std::span<const uint8_t> received = channel_.receive(wait);
  // What a read brought is delivered before a port found gone is reported.
  if (!received.empty() && onReceive) {
    // The receiver may poll again, which reads into the channel's buffer.
    uint8_t bytes[4096];
    const std::size_t n = std::min(received.size(), sizeof bytes);
    std::copy_n(received.data(), n, bytes);
    onReceive(bytes, n);
  }
  if (reportIfGone()) return;
  if (isOpen() && queueStart_ < queue_.size()) flush();
}

}  // namespace platform
