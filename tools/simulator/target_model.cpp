/*
 * Plays a boot loader over an in-memory flash array. Received bytes pass through a small state
 * machine that assembles packets, and a complete packet with a good checksum is dispatched by
 * command code. Outside ISP mode a packet gets no answer until probes have switched the mode on;
 * inside it, erase, write and read act on the flash, and run leaves the mode if the image check
 * passes. Time comes in with the bytes, so nothing happens between calls. Injected faults depend
 * on per-command counters and one seeded random sequence, which makes a run repeatable for the
 * same input and timing.
 */
#include "tools/simulator/target_model.h"

#include "link/packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware/target_constants.h"

namespace sim {

namespace {

constexpr uint8_t kStart = 0x5A, kEnd = 0x69;
constexpr uint8_t kProbe = 0xA1, kErase = 0xA2, kWrite = 0xA3, kRead = 0xA4, kRun = 0xA5;
constexpr uint32_t kEraseStep = 1024;
constexpr std::size_t kReadData = 128;
// Image header: length and checksum fields; the header ends after the second
// signature.
constexpr uint32_t kLengthField = 20, kChecksumField = 32, kHeaderSize = 64;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool Contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Little-endian word of the flash at an offset; bytes beyond it read erased.
uint32_t FlashWord(const std::vector<uint8_t>& flash, uint64_t at) {
  uint8_t b[4];
  // The 64-bit offset keeps at + i from wrapping near the top of the 32-bit range.
  for (unsigned i = 0; i < 4; ++i) b[i] = at + i < flash.size() ? flash[at + i] : 0xFF;
  return Le32(b);
}

std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
  return b;
}

}  // namespace

// The length is checked first because it bounds the checksum loop. An erased flash is refused
// here, as its length field reads 0xFFFFFFFF.
std::string ImageRefusal(const std::vector<uint8_t>& flash) {
  const uint32_t length = FlashWord(flash, kLengthField);
  if (length < kHeaderSize || length > flash.size())
    return "the image length in the header, " + Hex32(length) + ", is not between " + Hex32(kHeaderSize) +
           " and the flash size " + Hex32(static_cast<uint32_t>(flash.size()));
  uint32_t sum = firmware::kChecksumSeed;
  for (uint64_t at = 0; at < length; at += 4)
    if (at != kChecksumField) sum ^= FlashWord(flash, at);
  const uint32_t stamped = FlashWord(flash, kChecksumField);
  if (sum != stamped)
    return "the image checksum in the header is " + Hex32(stamped) + ", but the " + std::to_string(length) +
           "-byte image sums to " + Hex32(sum);
  return {};
}

// The later members read options_, not the moved-from parameter, so options_ must stay declared
// before them.
TargetModel::TargetModel(TargetOptions options)
    : options_(std::move(options)), flash_(options_.flashSize, 0xFF), rng_(options_.randomSeed) {
  isp_ = options_.startInIspMode;
}

// Goes to the application even if startInIspMode was set, as that applies to construction only.
// Counters and the random sequence carry on, so the n-th-reply faults keep counting across a power
// cycle.
void TargetModel::reset() {
  isp_ = false;
  ranApp_ = false;
  probing_ = false;
  state_ = 0;
}

uint32_t TargetModel::commandsReceived(uint8_t command) const {
  auto it = received_.find(command);
  return it == received_.end() ? 0 : it->second;
}

double TargetModel::nextRandom() {
  // 64-bit linear congruential generator; the high bits are good enough here.
  rng_ = rng_ * 6364136223846793005ull + 1442695040888963407ull;
  // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, so a share of
  // 1.0 hits on every draw.
  return static_cast<double>(rng_ >> 11) / static_cast<double>(1ull << 53);
}

// A listed reply is dropped without drawing a random number, so changing the lists also shifts the
// later random faults.
bool TargetModel::dropReply(uint8_t command, uint32_t nth) {
  auto it = options_.dropReplyNth.find(command);
  if (it != options_.dropReplyNth.end() && Contains(it->second, nth)) return true;
  auto f = options_.dropReplyFraction.find(command);
  return f != options_.dropReplyFraction.end() && f->second > 0.0 && nextRandom() < f->second;
}

std::vector<uint8_t> TargetModel::receive(const uint8_t* data, std::size_t n, uint32_t nowMs) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) feed(data[i], nowMs, out);
  return out;
}

void TargetModel::feed(uint8_t b, uint32_t nowMs, std::vector<uint8_t>& out) {
  // The unsigned difference stays right when the millisecond counter wraps.
  if (state_ != 0 && nowMs - lastByteMs_ >= options_.packetTimeoutMs) state_ = 0;
  lastByteMs_ = nowMs;
  switch (state_) {
    case 0:
      if (b == kStart) {
        state_ = 1;
        count_ = 0;
        xor_ = 0;
      }
      break;
    case 1:
      buf_[count_++] = b;
      xor_ ^= b;
      // The first byte is the length and counts itself, the command, the parameters and the check
      // byte. A bare probe is 5A 03 A1 A2 69: 03, A1 and A2 XOR to 0. A length of at most 255 fits
      // the buffer.
      if (count_ >= buf_[0]) state_ = 2;
      break;
    default:
      if (b == kEnd && xor_ == 0) handle(buf_, nowMs, out);
      state_ = 0;
      break;
  }
}

void TargetModel::handle(const uint8_t* packet, uint32_t nowMs, std::vector<uint8_t>& out) {
  const uint8_t len = packet[0];
  // A length of 0 or 2 can still pass the XOR test, and the subtraction below would then wrap.
  if (len < 3) return;  // no command byte
  const uint8_t command = packet[1];
  const uint8_t* params = packet + 2;
  const std::size_t n = len - 3u;
  ++received_[command];

  if (!isp_) {
    if (command == kRun && n == firmware::kRunToken.size() &&
        std::equal(params, params + n, firmware::kRunToken.begin()))
      ++runCommands_;
    if (command != kProbe || options_.neverEnterIsp) return;
    if (!probing_) {
      probing_ = true;
      firstProbeMs_ = nowMs;
    }
    // With a delay of 300 and a first probe at 1000, a probe at 1200 gets no answer; one at 1300
    // switches the mode and falls through to be answered.
    if (nowMs - firstProbeMs_ < options_.ispEntryDelayMs) return;
    isp_ = true;
    ranApp_ = false;
  }

  const uint32_t nth = ++ispCommands_[command];
  // Runs after the command has taken effect, so a dropped reply to a write or erase still leaves
  // the flash changed.
  auto reply = [&](const uint8_t* p, std::size_t count) {
    if (dropReply(command, nth)) return;
    const std::vector<uint8_t> r = link::BuildPacket(command, p, count);
    out.insert(out.end(), r.begin(), r.end());
  };

  switch (command) {
    case kProbe:
      reply(nullptr, 0);
      break;
    case kErase: {
      if (n < 8) return;
      for (std::size_t k = 0; k < 2; ++k) {
        // Two offsets per command, each rounded down to its 1024-byte page: 1500 erases from 1024.
        // If the second lies outside, the first page is already erased.
        const uint64_t page = Le32(params + 4 * k) / kEraseStep * uint64_t{kEraseStep};
        if (page + kEraseStep > flash_.size()) return;  // outside the flash: no answer
        std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(page), kEraseStep, 0xFF);
      }
      reply(nullptr, 0);
      break;
    }
    case kWrite: {
      if (n < 4) return;
      const uint64_t at = Le32(params);
      const std::size_t count = n - 4;
      // Checked before the loop, so a write that runs past the end changes nothing and gets no
      // answer.
      if (at + count > flash_.size()) return;
      for (std::size_t i = 0; i < count; ++i) {
        const uint32_t o = static_cast<uint32_t>(at + i);
        if (Contains(options_.stuckOffsets, o)) continue;
        // Writing 0x3C over 0xF0 leaves 0x30; the page has to be erased first for the new value to
        // hold.
        flash_[o] &= params[4 + i];  // programming only clears bits
      }
      reply(nullptr, 0);
      break;
    }
    case kRead: {
      if (n < 4) return;
      const uint32_t at = Le32(params);
      ++reads_;
      // Zero-filled, so a reply longer than 132 bytes ends in zeros. Offsets beyond the flash read
      // as 0xFF instead of failing.
      uint8_t r[4 + kReadData + 8] = {};
      std::memcpy(r, params, 4);
      for (std::size_t i = 0; i < kReadData; ++i) {
        const uint64_t o = uint64_t{at} + i;
        r[4 + i] = o < flash_.size() ? flash_[o] : 0xFF;
      }
      const bool corrupt = Contains(options_.corruptReadNth, reads_) ||
                           (options_.corruptReadFraction > 0.0 && nextRandom() < options_.corruptReadFraction);
      // The 5th read flips the low bit of data byte 5 * 37 % 128 = 57. Only the reply is changed,
      // so reading again can return the right data.
      if (corrupt) r[4 + (std::size_t{reads_} * 37u) % kReadData] ^= 0x01;
      reply(r, std::min(options_.readReplyLength, sizeof r));
      break;
    }
    case kRun:
      // Run is never answered. After an accepted one, a repeat arrives outside ISP mode and is
      // counted by the branch above.
      if (n == firmware::kRunToken.size() && std::equal(params, params + n, firmware::kRunToken.begin())) {
        ++runCommands_;
        // Like the device's boot loader: a damaged or incomplete image keeps
        // it in ISP mode, ready for another update.
        std::string why = ImageRefusal(flash_);
        if (!why.empty()) {
          ++refusedRuns_;
          refusal_ = std::move(why);
          break;
        }
        isp_ = false;
        // Makes the next probe start a new entry delay instead of using the old start time.
        probing_ = false;
        ranApp_ = true;
      }
      break;
    default:
      break;
  }
}

}  // namespace sim
