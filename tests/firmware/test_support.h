// Helpers shared by the firmware tests: Intel HEX text writing and test images.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"

namespace fwtest {

// One HEX record line with a correct checksum and an LF.
// A record line whose byte-count field is given separately from the data.
inline std::string RawRecord(uint8_t countField, uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes{countField, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<uint8_t>(-sum));
  std::string s = ":";
  char h[3];
  for (uint8_t b : bytes) {
    std::snprintf(h, sizeof h, "%02X", b);
    s += h;
  }
  return s + "\n";
}
inline std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  return RawRecord(static_cast<uint8_t>(data.size()), address, type, data);
}
inline std::string Ext(uint16_t value) { return Record(4, 0, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}); }
inline std::string Eof() { return ":00000001FF\n"; }

// HEX text for `data` placed at image offset `start` (below 0x20000), in
// records of 16 bytes, with the extended addresses a linker would write.
inline std::string HexFor(uint32_t start, const std::vector<uint8_t>& data, bool withEof = true) {
  std::string s;
  int32_t upper = -1;
  for (std::size_t i = 0; i < data.size(); i += 16) {
    const uint32_t off = start + static_cast<uint32_t>(i);
    if (static_cast<int32_t>(off >> 16) != upper) {
      upper = static_cast<int32_t>(off >> 16);
      s += Ext(static_cast<uint16_t>(0x0800 + upper));
    }
    const std::size_t n = std::min<std::size_t>(16, data.size() - i);
    // Records never cross a 64 KiB boundary in these tests (sizes are multiples of 16).
    s += Record(0, static_cast<uint16_t>(off), std::vector<uint8_t>(data.begin() + i, data.begin() + i + n));
  }
  if (withEof) s += Eof();
  return s;
}

// Image contents with both signatures and a file checksum field, then
// pseudo-random bytes.
inline std::vector<uint8_t> FirmwareBytes(std::size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> d(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : d) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  std::memcpy(d.data(), firmware::kSignature1, 16);
  std::memcpy(d.data() + 48, firmware::kSignature2, 16);
  return d;
}

// Image contents as the device's build writes them: the checksum field is 0,
// which the boot loader's check of the stamped checksum relies on.
inline std::vector<uint8_t> BootableFirmwareBytes(std::size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> d = FirmwareBytes(size, seed);
  std::fill(d.begin() + 32, d.begin() + 36, uint8_t{0});
  return d;
}

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// An independent packet encoder for expectations.
inline std::vector<uint8_t> Packet(uint8_t command, std::vector<uint8_t> params) {
  std::vector<uint8_t> p;
  p.reserve(params.size() + 5);
  p.push_back(0x5A);
  p.push_back(static_cast<uint8_t>(params.size() + 3));
  p.push_back(command);
  for (uint8_t b : params) p.push_back(b);
  uint8_t x = 0;
  for (std::size_t i = 1; i < p.size(); ++i) x = static_cast<uint8_t>(x ^ p[i]);
  p.push_back(x);
  p.push_back(0x69);
  return p;
}
inline std::vector<uint8_t> Le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace fwtest
