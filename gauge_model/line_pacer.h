// Paces bytes at the rate of the gauge's serial line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

namespace sim {

// One direction of the serial line: 19200 baud with 11 bit times per byte
// (start bit, 8 data bits, 2 stop bits) carries 1745.45 bytes a second. The
// pacer counts a little under that, 1745 bytes a second, so that it is never
// faster than the real line.
//
// Every queued byte gets a transmission slot of 1/1745 s: slots follow one
// another while bytes are waiting, and a byte queued on an idle line starts at
// once. A byte is released when its slot has ended, as a UART hands a byte over
// after its stop bits. Consequences the caller can rely on:
//  - the bytes released up to any time T are at most 1745 * (T - S) / 1000,
//    S being the start of the current busy stretch, whatever the call pattern;
//  - called at least once a millisecond, no 1000 ms window of calls releases
//    more than 1745 bytes.
// Times are milliseconds on any monotonic scale.
class LinePacer {
 public:
  static constexpr uint64_t kBytesPerSecond = 1745;
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

  void enqueue(const std::string& bytes, uint64_t nowMs);
  // The bytes whose slot ended at or before nowMs, in order.
  std::string release(uint64_t nowMs);
  // Earliest time at which release() returns something, or kNever when empty.
  uint64_t nextReleaseMs() const;
  std::size_t queued() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Forgets the queued bytes and frees the line at once.
  void clear();

 private:
  // Time in units of 1/1745000 s: one ms is 1745 units, one byte 1000 units.
  static constexpr uint64_t kUnitsPerMs = kBytesPerSecond;
  static constexpr uint64_t kUnitsPerByte = 1000;
  struct Slot {
    char byte;
    uint64_t endUnits;
  };
  std::deque<Slot> bytes_;
  uint64_t lineFreeUnits_ = 0;  // end of the last slot handed out
};

}  // namespace sim
