// A scripted IspLink: records every packet, answers like a well-behaved boot
// loader unless a test says otherwise, and runs on a fake clock.
#pragma once
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/isp.h"
#include "platform/clock.h"

namespace fwtest {

struct Sent {
  std::vector<uint8_t> bytes;
  uint32_t at = 0;                // clock when written
  std::size_t pendingBefore = 0;  // pendingOutput() just before the write
  uint8_t command() const { return bytes.size() > 2 ? bytes[2] : 0; }
  uint32_t offset() const {
    return bytes.size() >= 7 ? static_cast<uint32_t>(bytes[3]) | static_cast<uint32_t>(bytes[4]) << 8 |
                                   static_cast<uint32_t>(bytes[5]) << 16 | static_cast<uint32_t>(bytes[6]) << 24
                             : 0;
  }
};

class FakeLink : public firmware::IspLink {
 public:
  platform::FakeClock clock;
  uint16_t acks = 0;
  std::vector<uint8_t> rb = std::vector<uint8_t>(302, 0);
  int32_t rbLen = 0;

  std::vector<Sent> sent;
  std::vector<std::string> logs, messages;
  std::vector<std::pair<uint16_t, uint32_t>> waits;
  std::vector<firmware::IspProgress> progresses;
  int processCalls = 0;
  bool sendResult = true;

  // Device behaviour.
  uint32_t ispFromMs = 0;  // probes written at or after this time are answered
  // Return false to withhold the reply to a command (nth counts per command).
  std::function<bool(uint8_t command, uint32_t offset, int nth)> answer;
  // Adjusts the parameters of a read reply (4 bytes + data).
  std::function<void(uint32_t offset, int nth, std::vector<uint8_t>& params)> readReply;
  std::map<uint32_t, std::vector<uint8_t>> memory;  // written blocks by offset
  // True to acknowledge a write but lose its data (the block reads back erased).
  std::function<bool(uint32_t offset)> loseWrite;
  // Nested events: run inside waitForAck / processEvents.
  std::function<void(const Sent& last)> duringWait;
  std::function<void()> duringEvents;
  // The port's line: bytes leave at this many per ms (0 = at once).
  uint32_t drainPerMs = 0;

  void clearAcks() override { acks = 0; }

  bool send(const uint8_t* data, std::size_t n) override {
    const std::size_t pending = pendingOutput();
    queued_ = pending + n;
    queuedAt_ = clock.ms;
    sent.push_back({std::vector<uint8_t>(data, data + n), clock.ms, pending});
    respond(sent.back());
    return sendResult;
  }

  void waitForAck(uint16_t mask, uint32_t timeoutMs) override {
    waits.emplace_back(mask, timeoutMs);
    if (duringWait) duringWait(sent.back());
    clock.advance((acks & mask) == mask ? 2 : timeoutMs);
  }
  bool ackSet(int bit) const override { return (acks >> bit) & 1u; }
  const uint8_t* readBack() const override { return rb.data(); }
  int32_t readBackLength() const override { return rbLen; }
  uint32_t millis() override { return clock.ms; }
  void processEvents(int) override {
    ++processCalls;
    clock.advance(1);
    if (duringEvents) duringEvents();
  }
  std::size_t pendingOutput() const override {
    if (drainPerMs == 0) return 0;
    const uint64_t gone = uint64_t{clock.ms - queuedAt_} * drainPerMs;
    return gone >= queued_ ? 0 : static_cast<std::size_t>(queued_ - gone);
  }
  void log(const std::string& line) override { logs.push_back(line); }
  void message(const std::string& text) override { messages.push_back(text); }
  void progress(const firmware::IspProgress& p) override { progresses.push_back(p); }

  // Packets with a given command.
  std::vector<Sent> with(uint8_t command) const {
    std::vector<Sent> r;
    for (const Sent& s : sent)
      if (s.command() == command) r.push_back(s);
    return r;
  }

 private:
  void respond(const Sent& s) {
    const std::vector<uint8_t>& b = s.bytes;
    if (b.size() < 5 || b[0] != 0x5A) return;
    const uint8_t cmd = b[2];
    const int nth = ++counts_[cmd];
    const uint32_t off = s.offset();
    if (cmd == firmware::kCmdProbe && clock.ms < ispFromMs) return;
    if (answer && !answer(cmd, off, nth)) return;
    switch (cmd) {
      case firmware::kCmdProbe: acks |= 1u << 1; break;
      case firmware::kCmdErase: acks |= 1u << 2; break;
      case firmware::kCmdWrite:
        if (loseWrite && loseWrite(off))
          memory[off].assign(128, 0xFF);
        else
          memory[off].assign(b.begin() + 7, b.end() - 2);
        acks |= 1u << 3;
        break;
      case firmware::kCmdRead: {
        std::vector<uint8_t> params(b.begin() + 3, b.begin() + 7);
        std::vector<uint8_t> data = memory.count(off) ? memory[off] : std::vector<uint8_t>(128, 0xFF);
        data.resize(128, 0xFF);
        params.insert(params.end(), data.begin(), data.end());
        if (readReply) readReply(off, nth, params);
        std::copy(params.begin(), params.end(), rb.begin());
        rbLen = static_cast<int32_t>(params.size());
        acks |= 1u << 4;
        break;
      }
      default: break;
    }
  }

  std::map<uint8_t, int> counts_;
  std::size_t queued_ = 0;
  uint32_t queuedAt_ = 0;
};

}  // namespace fwtest
