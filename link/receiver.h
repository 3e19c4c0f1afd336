// Receive side of the gauge link: a byte ring filled by the serial port's
// receive event, and a pump that drains it into a text-line assembler and a
// framed-packet assembler at the same time.
//
// Every byte taken by the pump goes to both assemblers:
// - the line assembler collects characters (NUL bytes excepted) until a line
//   feed and hands the complete line, line feed (and carriage return) included,
//   to Handlers::onLine; the line is cleared after the handler returns;
// - the packet assembler waits for 'Z' (0x5A), collects the length byte L and
//   L - 1 further bytes, and accepts the packet when the XOR of the L collected
//   bytes is 0 and the next byte is 'i' (0x69). Accepted packets with L >= 3
//   (length, command and check byte at least) go to Handlers::onPacket; shorter
//   ones carry no command and are dropped. The byte that ends a packet is never
//   taken as the start of a new one.
//
// Long lines: the line buffer holds kLineCapacity bytes with a terminating
// zero, so a line never exceeds kLineCapacity - 1 = 99 characters. A line of up
// to 99 characters, line feed included, reaches onLine unchanged. Of a longer
// line only the first 98 characters are kept; the excess is dropped until the
// line feed, which is always kept, so the handler still sees the line end.
// Bytes of packets that contain no line feed therefore cannot make the line
// grow without bound.
//
// Everything runs on one thread; the pump must not be called from inside one
// of its own handlers (such a nested call takes nothing and returns 0).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace qor::link {

inline constexpr std::size_t kRingSize = 8192, kPumpLimit = 1000, kLineCapacity = 100;
inline constexpr int kPacketTimeoutTicks = 100;
inline constexpr std::size_t kPacketBufferSize = 600;
inline constexpr uint8_t kPacketStart = 0x5A;  // 'Z'
inline constexpr uint8_t kPacketEnd = 0x69;    // 'i'

class Receiver {
 public:
  struct Handlers {
    std::function<void(std::string_view line)> onLine;  // each complete line incl. its "\n" (and "\r")
    std::function<void(const uint8_t* packet, std::size_t collected)> onPacket;  // byte 0 = L
  };

  // The receive event: copies the bytes into the ring and nothing else. When
  // the ring is full the oldest unread byte is lost; it holds at most
  // kRingSize - 1 unread bytes.
  void receive(const uint8_t* data, std::size_t n);

  // One timer tick of the packet time-out: a half-received packet is dropped
  // when kPacketTimeoutTicks ticks pass without the pump taking a byte.
  void tickPacketTimeout();

  // Takes at most kPumpLimit bytes from the ring and feeds them to both
  // assemblers; returns the number of bytes taken. Missing handlers are skipped.
  std::size_t pump(const Handlers& h);

  void resetRing();    // drops every unread byte
  void resetPacket();  // back to idle; a half-received packet is dropped

  uint16_t rxHead() const { return head_; }
  uint16_t rxTail() const { return tail_; }
  std::size_t unread() const { return (head_ + kRingSize - tail_) % kRingSize; }
  int packetState() const { return packetState_; }
  // The characters of the line received so far.
  std::string_view currentLine() const { return {line_.data(), lineLength_}; }

 private:
  void assembleLine(uint8_t b, const Handlers& h);
  void assemblePacket(uint8_t b, const Handlers& h);

  std::array<uint8_t, kRingSize> ring_{};
  uint16_t head_ = 0;
  uint16_t tail_ = 0;

  std::array<char, kLineCapacity> line_{};
  std::size_t lineLength_ = 0;

  std::array<uint8_t, kPacketBufferSize> packet_{};
  uint16_t packetCount_ = 0;
  uint8_t packetXor_ = 0;
  int packetState_ = 0;  // 0 idle, 1 collecting, 2 expecting the end byte
  int packetTimeout_ = 0;

  bool pumping_ = false;
};

}  // namespace qor::link

// POSIX declares a function link() at global scope, which rules out a global
// namespace of that name; the library lives in qor::link and is named link::
// everywhere through this using-directive.
using namespace qor;
