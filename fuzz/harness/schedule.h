// A deterministic stream of choices derived from the whole input, so that a
// saved input replays exactly: the seed is the FNV-1a hash of the input.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qor::fuzz {

inline uint64_t HashBytes(const uint8_t* data, std::size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

class Schedule {
 public:
  Schedule(const uint8_t* data, std::size_t size) : state_(HashBytes(data, size) | 1) {}
  uint32_t next() {  // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // 0 .. n-1 (0 when n is 0).
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
  bool oneIn(uint32_t n) { return below(n) == 0; }

 private:
  uint64_t state_;
};

}  // namespace qor::fuzz
