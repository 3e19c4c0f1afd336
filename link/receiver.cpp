#include "link/receiver.h"

namespace qor::link {
namespace {

constexpr char kLineFeed = '\n';
// Characters kept of a line before its line feed; the line feed itself always
// fits in the last place before the terminating zero.
constexpr std::size_t kLineTextLimit = kLineCapacity - 2;

// Clears a flag when the pump call ends, also when a handler throws.
class PumpGuard {
 public:
  explicit PumpGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~PumpGuard() { flag_ = false; }
  PumpGuard(const PumpGuard&) = delete;
  PumpGuard& operator=(const PumpGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void Receiver::receive(const uint8_t* data, std::size_t n) {
  if (data == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    ring_[head_] = data[i];
    head_ = static_cast<uint16_t>((head_ + 1) % kRingSize);
    if (head_ == tail_) tail_ = static_cast<uint16_t>((tail_ + 1) % kRingSize);  // full: lose the oldest
  }
}

void Receiver::tickPacketTimeout() {
  if (packetTimeout_ != 0) {
    --packetTimeout_;
    if (packetTimeout_ == 0) packetState_ = 0;
  }
}

std::size_t Receiver::pump(const Handlers& h) {
  if (pumping_) return 0;
  PumpGuard guard(pumping_);
  std::size_t taken = 0;
  while (tail_ != head_ && taken < kPumpLimit) {
    packetTimeout_ = kPacketTimeoutTicks;
    const uint8_t b = ring_[tail_];
    tail_ = static_cast<uint16_t>((tail_ + 1) % kRingSize);
    ++taken;
    assembleLine(b, h);
    assemblePacket(b, h);
  }
  return taken;
}

void Receiver::assembleLine(uint8_t b, const Handlers& h) {
  const char c = static_cast<char>(b);
  if (c == '\0') return;  // a NUL never enters the line text
  if (c != kLineFeed) {
    if (lineLength_ < kLineTextLimit) line_[lineLength_++] = c;  // the excess of a long line is dropped
    return;
  }
  line_[lineLength_++] = c;
  // The line is handed on once: cleared after the handler, also when it throws.
  struct ClearLine {
    Receiver& r;
    ~ClearLine() {
      r.line_.fill('\0');
      r.lineLength_ = 0;
    }
  } clear{*this};
  if (h.onLine) h.onLine(currentLine());
}

void Receiver::assemblePacket(uint8_t b, const Handlers& h) {
  switch (packetState_) {
    case 0:
      if (b == kPacketStart) {
        packetState_ = 1;
        packetCount_ = 0;
        packetXor_ = 0;
      }
      break;
    case 1:
      // L is at most 255, so the count never reaches the end of the buffer.
      packet_[packetCount_++] = b;
      packetXor_ ^= b;
      if (packetCount_ >= packet_[0]) packetState_ = 2;
      break;
    default:
      packetState_ = 0;  // before the handler, so a throwing handler leaves the machine idle
      if (b == kPacketEnd && packetXor_ == 0 && packet_[0] >= 3 && h.onPacket) {
        h.onPacket(packet_.data(), packetCount_);
      }
      break;
  }
}

void Receiver::resetRing() {
  tail_ = 0;
  head_ = 0;
}

void Receiver::resetPacket() { packetState_ = 0; }

}  // namespace qor::link
