// The target's boot loader as the simulator plays it: framed packets in, replies
// out, a flash array that erase and write act on, and faults to inject.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct TargetOptions {
  std::size_t flashSize = 0x200000;  // bytes at relative offsets 0.. (the image from ImageMin on)
  // Probes must have been arriving this long before the boot loader takes
  // over; 0 = the first probe enters ISP mode (and is answered).
  uint32_t ispEntryDelayMs = 0;
  bool startInIspMode = false;
  bool neverEnterIsp = false;
  // Parameter bytes of a read reply: 132 is right; 131 or 133 test the PC's check.
  std::size_t readReplyLength = 132;
  // Reply of the n-th (1-based, counted per command while in ISP mode) command
  // of a type is not sent. Key: command code, values: the n's.
  std::map<uint8_t, std::vector<uint32_t>> dropReplyNth;
  // Share (0..1) of replies dropped, per command code, from a fixed-seed
  // pseudo-random sequence (reproducible).
  std::map<uint8_t, double> dropReplyFraction;
  // The n-th read reply (1-based) carries one flipped data byte.
  std::vector<uint32_t> corruptReadNth;
  double corruptReadFraction = 0.0;
  // Relative offsets that never take a write (a worn flash cell): a write
  // that covers one is acknowledged but leaves that byte as it was.
  std::vector<uint32_t> stuckOffsets;
  uint32_t randomSeed = 12345;
  // A half-received packet is dropped after this long without a byte.
  uint32_t packetTimeoutMs = 1000;
};

// What the boot loader checks before it starts the application held in
// `flash` (relative offsets from the image's first byte): the length in the
// header (+20) covers the 64-byte header and fits the flash, and the checksum
// in the header (+32) is the seeded XOR of the image's 32-bit little-endian
// words below that length, summed with the checksum field as 0 (the device's
// build leaves the field 0 and the PC stamps the sum into it). Returns why the
// application must not start, or an empty text when it may.
std::string ImageRefusal(const std::vector<uint8_t>& flash);

class TargetModel {
 public:
  explicit TargetModel(TargetOptions options = {});

  // Takes bytes received at time nowMs; returns the bytes to send back.
  std::vector<uint8_t> receive(const uint8_t* data, std::size_t n, uint32_t nowMs);
  std::vector<uint8_t> receive(const std::vector<uint8_t>& bytes, uint32_t nowMs) {
    return receive(bytes.data(), bytes.size(), nowMs);
  }

  bool ispActive() const { return isp_; }
  // The run command with the right token was accepted and the image passed
  // its checks: the boot loader left ISP mode and started the application
  // (the simulator is the gauge again).
  bool ranApplication() const { return ranApp_; }
  // Run commands with the right token received (the PC sends two).
  int runCommands() const { return runCommands_; }
  // Run commands with the right token that the image check refused (the boot
  // loader stayed in ISP mode), and the reason of the latest one.
  int refusedRuns() const { return refusedRuns_; }
  const std::string& refusal() const { return refusal_; }
  // Packets received per command code (ISP or not).
  uint32_t commandsReceived(uint8_t command) const;
  // Power-on: the application runs, ISP mode is off; the flash is kept.
  void reset();

  const std::vector<uint8_t>& flash() const { return flash_; }
  std::vector<uint8_t>& flash() { return flash_; }

 private:
  void feed(uint8_t b, uint32_t nowMs, std::vector<uint8_t>& out);
  void handle(const uint8_t* packet, uint32_t nowMs, std::vector<uint8_t>& out);
  bool dropReply(uint8_t command, uint32_t nth);
  double nextRandom();

  TargetOptions options_;
  std::vector<uint8_t> flash_;
  bool isp_ = false;
  bool ranApp_ = false;
  int runCommands_ = 0;
  int refusedRuns_ = 0;
  std::string refusal_;
  bool probing_ = false;
  uint32_t firstProbeMs_ = 0;
  std::map<uint8_t, uint32_t> received_;     // all packets per command
  std::map<uint8_t, uint32_t> ispCommands_;  // commands handled in ISP mode
  uint32_t reads_ = 0;
  uint64_t rng_;

  // Packet assembly, like the PC's.
  int state_ = 0;
  uint8_t buf_[256] = {};
  std::size_t count_ = 0;
  uint8_t xor_ = 0;
  uint32_t lastByteMs_ = 0;
};

}  // namespace sim
