#include "firmware/isp.h"

#include "link/packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware/target_constants.h"

namespace firmware {

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Sets a flag for the life of a scope.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

// What an update knows of every block of the image: its latest outcome, for
// the counts, and its failed attempts since it last verified.
class BlockLedger {
 public:
  BlockLedger(uint32_t imageMin, uint32_t blocks) : min_(imageMin), blocks_(blocks) {}

  void verified(uint32_t offset, IspProgress& p) {
    Block& b = at(offset);
    b.failedSinceVerified = 0;
    set(b, kVerified, p);
  }
  // Counts a failed attempt; returns the block's failures since it last verified.
  int failed(uint32_t offset) { return ++at(offset).failedSinceVerified; }
  void givenUp(uint32_t offset, IspProgress& p) { set(at(offset), kGivenUp, p); }

 private:
  enum State : uint8_t { kUntried, kVerified, kGivenUp };
  struct Block {
    State state = kUntried;
    int failedSinceVerified = 0;
  };

  Block& at(uint32_t offset) { return blocks_[(offset - min_) / kBlockSize]; }
  static void set(Block& b, State s, IspProgress& p) {
    if (b.state == s) return;
    if (b.state == kVerified) --p.blocksVerified;
    if (b.state == kGivenUp) --p.blocksGivenUp;
    b.state = s;
    ++(s == kVerified ? p.blocksVerified : p.blocksGivenUp);
  }

  uint32_t min_;
  std::vector<Block> blocks_;
};

}  // namespace

std::vector<uint8_t> BuildIspPacket(uint8_t command, const uint8_t* params, std::size_t n) {
  return link::BuildPacket(command, params, n);
}

std::string RetryLine(int failures, uint32_t offset) {
  char b[48];
  std::snprintf(b, sizeof b, "Retry:%d --%.8lX", failures, static_cast<unsigned long>(offset));
  return b;
}

bool IspProcedure::sendAndWait(uint8_t command, const uint8_t* params, std::size_t n, int bit,
                               uint32_t timeoutMs) {
  const std::vector<uint8_t> packet = BuildIspPacket(command, params, n);
  link_.clearAcks();
  link_.send(packet.data(), packet.size());
  link_.waitForAck(static_cast<uint16_t>(1u << bit), timeoutMs);
  return link_.ackSet(bit);
}

bool IspProcedure::IspProbe() { return sendAndWait(kCmdProbe, nullptr, 0, kAckProbe, kProbeTimeoutMs); }

bool IspProcedure::IspWaitForMode() {
  cancelRequested_ = false;
  std::vector<uint8_t> burst = BuildIspPacket(kCmdProbe, nullptr, 0);
  burst.resize(kProbeBurstSize, 0x00);

  link_.clearAcks();
  const uint32_t start = link_.millis();
  link_.send(burst.data(), burst.size());
  link_.log(kTextWaitIspMode);
  // The next burst goes out only after the previous one has left the port and
  // the line has then been quiet for a moment; probes never pile up in the
  // port's queue, where they would delay the commands that follow.
  bool drained = false;
  uint32_t drainedAt = 0;
  for (;;) {
    const uint32_t now = link_.millis();
    if (drained && now - drainedAt >= kBurstGapMs) {
      link_.send(burst.data(), burst.size());
      drained = false;
    }
    if (!drained && link_.pendingOutput() == 0) {
      drained = true;
      drainedAt = now;
    }
    if (now - start >= kModeWaitMs) return false;
    link_.processEvents(1);
    if (link_.ackSet(kAckProbe)) return true;
    if (cancelRequested_) return false;
  }
}

bool IspProcedure::IspErase(uint32_t first, uint32_t second) {
  uint8_t params[8];
  PutLe32(params, first);
  PutLe32(params + 4, second);
  return sendAndWait(kCmdErase, params, sizeof params, kAckErase, kCommandTimeoutMs);
}

bool IspProcedure::IspWriteBlock(uint32_t offset, const uint8_t* data, uint8_t count) {
  if (count > kMaxWriteCount) return false;  // the length byte would wrap
  uint8_t params[4 + kMaxWriteCount];
  PutLe32(params, offset);
  if (count) std::memcpy(params + 4, data, count);
  return sendAndWait(kCmdWrite, params, 4u + count, kAckWrite, kCommandTimeoutMs);
}

bool IspProcedure::IspReadBlock(uint32_t offset) {
  uint8_t params[4];
  PutLe32(params, offset);
  return sendAndWait(kCmdRead, params, sizeof params, kAckRead, kCommandTimeoutMs);
}

bool IspProcedure::IspRunApp() {
  const std::vector<uint8_t> packet = BuildIspPacket(kCmdRun, kRunToken.data(), kRunToken.size());
  link_.send(packet.data(), packet.size());
  return link_.send(packet.data(), packet.size());
}

bool IspProcedure::verifyBlock(uint32_t rel, const uint8_t* data) {
  if (!IspWriteBlock(rel, data, kBlockSize)) return false;
  if (!IspReadBlock(rel)) return false;
  if (link_.readBackLength() != kReadBackLength) return false;
  return std::memcmp(link_.readBack() + 4, data, kBlockSize) == 0;
}

bool IspProcedure::enterIspMode() {
  if (IspProbe() || IspWaitForMode()) return true;
  link_.message(kTextNotInIspMode);
  return false;
}

IspReport IspProcedure::IspUpdate(const FirmwareImage& image) {
  IspReport report;
  if (busy_) {
    report.result = IspResult::Busy;
    return report;
  }
  BusyScope scope(busy_);
  IspProgress& p = report.progress;
  const uint32_t min = image.ImageMin();
  p.imageMin = min;
  p.imageEnd = image.ImageEnd();
  p.offset = min;
  p.blocksTotal = p.imageEnd > min ? (p.imageEnd - min + kBlockSize - 1) / kBlockSize : 0;

  if (!enterIspMode()) {
    report.result = IspResult::NotInIspMode;
    return report;
  }
  link_.log(kTextInIspMode);
  const uint32_t end = image.ImageEnd();
  link_.log(kTextStartUpdate);

  BlockLedger ledger(min, p.blocksTotal);
  uint32_t offset = min;
  int failures = 0;  // consecutive failed attempts; every verified block resets it
  uint8_t block[kBlockSize];
  while (offset < end) {
    if (cancelRequested_) {
      link_.message(kTextCancel);
      report.result = IspResult::Cancelled;
      return report;
    }
    if (offset % kPageSize == 0) {
      const uint32_t rel = offset - min;
      IspErase(rel, rel);
      IspErase(rel + kEraseStep, rel + kEraseStep);
    }
    image.copy(offset, block, kBlockSize);
    if (verifyBlock(offset - min, block)) {
      failures = 0;
      ledger.verified(offset, p);
      offset += kBlockSize;
    } else {
      ++failures;
      ++p.retries;
      const int ownFailures = ledger.failed(offset);
      link_.log(RetryLine(failures, offset));
      // A retry starts the page again, but never below the start of the image.
      const uint32_t restart = std::max(offset - offset % kPageSize, min);
      // The tenth consecutive failure gives the block up. A block after the
      // first of its page has the earlier blocks verified again by every
      // restart, which resets the consecutive count; its own failures since it
      // last verified bound it instead. The first block restarts at itself, so
      // for it the consecutive count alone decides.
      const bool giveUp = failures >= kMaxAttempts || (offset != restart && ownFailures >= kMaxAttempts);
      if (giveUp) {
        // The count keeps its value: a following block that fails is given up
        // at once, until a verified block resets it.
        ledger.givenUp(offset, p);
        offset += kBlockSize;
      } else {
        offset = restart;
      }
    }
    p.offset = offset;
    link_.progress(p);
  }
  link_.log(kTextUpdateDone);
  IspRunApp();
  report.result = IspResult::Done;
  return report;
}

IspReport IspProcedure::Button14Click(FirmwareImage& image, const std::string& fileName) {
  IspReport report;
  if (busy_) {
    // A load now would change the image under the running transfer.
    report.result = IspResult::Busy;
    return report;
  }
  cancelRequested_ = false;
  report.prepare = PrepareImage(image, fileName);
  for (const std::string& m : report.prepare.messages) link_.message(m);
  if (!report.prepare.ready) {
    report.result = IspResult::NotReady;
    return report;
  }
  PrepareResult prepare = std::move(report.prepare);
  report = IspUpdate(image);
  report.prepare = std::move(prepare);
  return report;
}

IspResult IspProcedure::Button6Click() {
  if (busy_) return IspResult::Busy;
  BusyScope scope(busy_);
  return enterIspMode() ? IspResult::Done : IspResult::NotInIspMode;
}

}  // namespace firmware
