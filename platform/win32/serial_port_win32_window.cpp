/*
 * Runs a COM port on a reading thread and passes its results to the window as posted messages.
 * write() fills outbox_ and wakes the thread; readLoop() sends that queue, waits in receive() and
 * fills inbox_; deliver() empties the inbox and calls the callbacks. mutex_ guards the queues and
 * flags both sides share, and generation_ ties a message to one open.
 */
#include "platform/win32/serial_port_win32_window.h"

#include <algorithm>

namespace platform {

Win32WindowSerialPort::~Win32WindowSerialPort() { stop(); }

bool Win32WindowSerialPort::start(const std::string& devicePath, std::string* error) {
  stop();
  failure_ = {};
  CommOpenStage stage{};
  if (!channel_.open(devicePath, &failure_, &stage)) {
    if (error)
      *error = (stage == CommOpenStage::Open ? "Cannot open " : "Cannot set up ") + devicePath + ": " + failure_.detail;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.clear();
    outbox_.clear();
    sending_ = 0;
    posted_ = false;
    gone_ = false;
    writeFailures_.clear();
  }
  stopping_ = false;
  // stop() counts up as well: the first open is 1, its stop makes 2, the next open is 3, so a late
  // message carrying 1 no longer matches. The thread gets its number by value and never reads
  // generation_.
  const unsigned generation = ++generation_;
  reader_ = std::thread([this, generation] { readLoop(generation); });
  return true;
}

void Win32WindowSerialPort::stop() {
  if (!channel_.isOpen()) return;
  // Set before the wake, so that the woken thread sees it at the loop's head. The join comes
  // before close(), as the thread uses the channel, and before the lock, as the thread takes
  // mutex_ on its way out and would deadlock.
  stopping_ = true;
  channel_.wake();
  if (reader_.joinable()) reader_.join();
  channel_.close(/*flush=*/false);
  ++generation_;  // messages still on their way are ignored
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.clear();
  outbox_.clear();
  sending_ = 0;
  posted_ = false;
  writeFailures_.clear();
}

void Win32WindowSerialPort::write(const uint8_t* data, std::size_t count) {
  if (!isOpen() || count == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_.insert(outbox_.end(), data, data + count);
  }
  channel_.wake();
}

std::size_t Win32WindowSerialPort::pendingOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbox_.size() + sending_;
}

void Win32WindowSerialPort::post(unsigned generation) {
  // One message at a time: the window takes everything so far. (Called with
  // the mutex held.)
  if (!posted_ && window_) {
    posted_ = true;
    PostMessageW(window_, message_, generation, 0);
  }
}

void Win32WindowSerialPort::readLoop(unsigned generation) {
  std::vector<uint8_t> sending;
  while (!stopping_ && !channel_.gone()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken out under the lock but sent without it, so write() need not wait for the port.
      // sending_ keeps these bytes in pendingOutput(): 10 being sent and 4 newly queued count as
      // 14.
      sending.swap(outbox_);
      sending_ = sending.size();
    }
    if (!sending.empty()) {
      DWORD error = 0;
      const DWORD sent = channel_.send(sending.data(), static_cast<DWORD>(sending.size()), &error);
      std::lock_guard<std::mutex> lock(mutex_);
      if (error != 0) {
        writeFailures_.push_back(CommChannel::WriteFailure(error, sent, static_cast<DWORD>(sending.size())));
        post(generation);
      }
      sending.clear();
      sending_ = 0;
      if (channel_.gone()) break;
    }
    // Until bytes come, or write() or stop() wakes the thread.
    const uint32_t lineErrorsBefore = channel_.lineErrors().total();
    const std::span<const uint8_t> received = channel_.receive(INFINITE);
    const bool newLineErrors = channel_.lineErrors().total() != lineErrorsBefore;
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.insert(inbox_.end(), received.begin(), received.end());
    if (!received.empty() || newLineErrors) post(generation);
  }
  channel_.endRead();
  if (channel_.gone()) {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop() joins this thread, so it cannot be called from here; deliver() does it on seeing the
    // flag.
    gone_ = true;
    post(generation);
  }
}

void Win32WindowSerialPort::deliver(WPARAM generation) {
  if (static_cast<unsigned>(generation) != generation_ || !isOpen()) return;
  std::vector<uint8_t> bytes;
  std::vector<std::string> writeFailures;
  bool gone = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // posted_ is cleared in the same locked step, so bytes arriving later post a new message. The
    // callbacks run after the lock is released because they may call write() or stop(), which lock
    // mutex_ themselves.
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
