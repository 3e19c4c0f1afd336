#include "firmware/isp.h"

#include "link/packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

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

// What an update knows of the target's flash, byte by byte over the image
// (relative offsets from ImageMin): a byte counts as verified from the
// read-back that showed it until an erase that may reach it or a failed
// attempt of a block that covers it. Blocks are written on whatever grid the
// loop is on (a page restart of an image that does not start on a 128-byte
// boundary moves it), so the state is kept per byte; the counts are kept for
// the 128-byte blocks from ImageMin, the last of which may be shorter.
class BlockLedger {
 public:
  explicit BlockLedger(uint32_t length)
      : length_(length), bytes_(length, kUnverified), blocks_((uint64_t{length} + kBlockSize - 1) / kBlockSize) {}

  uint32_t blocks() const { return static_cast<uint32_t>(blocks_.size()); }
  // Read back equal to the image.
  void verified(uint32_t rel, uint32_t n, IspProgress& p) {
    change(rel, uint64_t{rel} + n, p, [](uint8_t) -> uint8_t { return kVerified; });
  }
  // An attempt that did not verify: what was verified of its bytes is no
  // longer known to hold. Bytes given up stay given up.
  void failed(uint32_t rel, IspProgress& p) {
    change(rel, uint64_t{rel} + kBlockSize, p,
           [](uint8_t s) -> uint8_t { return s == kVerified ? uint8_t{kUnverified} : s; });
  }
  // An erase that may have reached the bytes: nothing is known of them, and a
  // block given up before may verify now that they are erased.
  void erased(uint64_t from, uint64_t to, IspProgress& p) {
    change(from, to, p, [](uint8_t) -> uint8_t { return kUnverified; });
  }
  void givenUp(uint64_t from, uint64_t to, IspProgress& p) {
    change(from, to, p, [](uint8_t) -> uint8_t { return kGivenUp; });
  }

  // Bytes of the block are neither verified nor given up since the last
  // erase that may have reached them.
  bool unsettledBlock(uint32_t block) const {
    return blocks_[block].verified + blocks_[block].givenUp < blockLength(block);
  }
  bool isVerified(uint32_t block) const { return blocks_[block].verified == blockLength(block); }

 private:
  enum : uint8_t { kUnverified, kVerified, kGivenUp };
  struct Counts {
    uint32_t verified = 0, givenUp = 0;  // bytes of the block in each state
  };

  uint32_t blockLength(uint32_t block) const {
    return std::min<uint32_t>(kBlockSize, length_ - block * kBlockSize);
  }

  template <class NewState>
  void change(uint64_t from, uint64_t to, IspProgress& p, NewState next) {
    to = std::min<uint64_t>(to, length_);
    for (uint64_t at = from; at < to;) {
      const uint32_t block = static_cast<uint32_t>(at / kBlockSize);
      Counts& c = blocks_[block];
      const bool wasVerified = isVerified(block), wasGivenUp = c.givenUp > 0;
      const uint64_t stop = std::min<uint64_t>(to, (uint64_t{block} + 1) * kBlockSize);
      for (; at < stop; ++at) {
        uint8_t& s = bytes_[at];
        const uint8_t n = next(s);
        if (n == s) continue;
        if (s == kVerified) --c.verified;
        if (s == kGivenUp) --c.givenUp;
        if (n == kVerified) ++c.verified;
        if (n == kGivenUp) ++c.givenUp;
        s = n;
      }
      const bool nowVerified = isVerified(block), nowGivenUp = c.givenUp > 0;
      if (nowVerified != wasVerified) nowVerified ? ++p.blocksVerified : --p.blocksVerified;
      if (nowGivenUp != wasGivenUp) nowGivenUp ? ++p.blocksGivenUp : --p.blocksGivenUp;
    }
  }

  uint32_t length_;
  std::vector<uint8_t> bytes_;
  std::vector<Counts> blocks_;
};

// The bytes an erase command may wipe: the target erases whole 1 KiB pages,
// from the one holding the first offset through the one holding the second.
std::pair<uint64_t, uint64_t> EraseReach(uint32_t first, uint32_t second) {
  const uint64_t lo = uint64_t{std::min(first, second)} / kEraseStep * kEraseStep;
  const uint64_t hi = (uint64_t{std::max(first, second)} / kEraseStep + 1) * kEraseStep;
  return {lo, hi};
}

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
  return readBackHolds(rel, data);
}

bool IspProcedure::readBackHolds(uint32_t rel, const uint8_t* data) {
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

  const uint32_t length = end > min ? end - min : 0;
  BlockLedger ledger(length);
  auto erase = [&](uint32_t rel) {
    // Acknowledged or not, the erase may have been carried out.
    IspErase(rel, rel);
    const auto [from, to] = EraseReach(rel, rel);
    ledger.erased(from, to, p);
  };
  std::map<uint32_t, int> ownFailures;  // per block (image offset) since it last verified
  std::map<uint32_t, int> restarts;     // per page (image offset it restarts at)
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
      erase(rel);
      erase(rel + kEraseStep);
    }
    const uint32_t rel = offset - min;
    image.copy(offset, block, kBlockSize);
    if (verifyBlock(rel, block)) {
      failures = 0;
      ownFailures.erase(offset);
      ledger.verified(rel, kBlockSize, p);
      offset += kBlockSize;
    } else {
      ++failures;
      ++p.retries;
      const int own = ++ownFailures[offset];
      ledger.failed(rel, p);
      link_.log(RetryLine(failures, offset));
      // A retry starts the page again, but never below the start of the image.
      const uint32_t restart = std::max(offset - offset % kPageSize, min);
      // The tenth consecutive failure gives the block up. A block after the
      // first of its page has the earlier blocks verified again by every
      // restart, which resets the consecutive count; its own failures since it
      // last verified bound it instead. The first block restarts at itself, so
      // for it the consecutive count alone decides.
      const bool giveUp = failures >= kMaxAttempts || (offset != restart && own >= kMaxAttempts);
      if (giveUp) {
        // The count keeps its value: a following block that fails is given up
        // at once, until a verified block resets it.
        ledger.givenUp(rel, uint64_t{rel} + kBlockSize, p);
        offset += kBlockSize;
      } else if (restarts[restart] >= kMaxPageRestarts) {
        // Failures that are never ten in a row (a line that loses replies
        // at random) could restart a page for a day: after this many restarts
        // the rest of the page is given up unwritten and the update goes on
        // with the next page.
        const uint32_t next = offset - offset % kPageSize + kPageSize;
        ledger.givenUp(rel, std::max<uint64_t>(uint64_t{next} - min, uint64_t{rel} + kBlockSize), p);
        offset = next;
      } else {
        ++restarts[restart];
        offset = restart;
      }
    }
    p.offset = offset;
    link_.progress(p);
  }

  // Where the image does not start on a 2 KiB page, the erase at a page
  // boundary of the image wipes the 1 KiB flash page that holds it, and with
  // it blocks written before. Every block with bytes that an erase reached
  // after their last attempt is read back again, and written again if it
  // differs, with the retry rule of the transfer but without page restarts;
  // no erase follows, so what verifies here stays. (An image that starts on a
  // page never needs this: each erase reaches only its own page, whose blocks
  // all follow it.)
  failures = 0;
  for (uint32_t b = 0; b < ledger.blocks(); ++b) {
    if (!ledger.unsettledBlock(b)) continue;
    if (cancelRequested_) {
      link_.message(kTextCancel);
      report.result = IspResult::Cancelled;
      return report;
    }
    const uint32_t rel = b * kBlockSize;
    image.copy(min + rel, block, kBlockSize);
    bool ok = readBackHolds(rel, block);
    for (int own = 0; !ok;) {
      ok = verifyBlock(rel, block);
      if (ok) break;
      ++failures;
      ++own;
      ++p.retries;
      link_.log(RetryLine(failures, min + rel));
      if (failures >= kMaxAttempts || own >= kMaxAttempts) break;
    }
    if (ok) {
      failures = 0;
      ledger.verified(rel, kBlockSize, p);
    } else {
      ledger.givenUp(rel, uint64_t{rel} + kBlockSize, p);
    }
    p.offset = end;
    link_.progress(p);
  }

  // Whatever is not verified now is not known to be on the flash.
  for (uint32_t b = 0; b < ledger.blocks(); ++b)
    if (!ledger.isVerified(b)) report.unverifiedBlocks.push_back(min + b * kBlockSize);
  p.blocksGivenUp = static_cast<uint32_t>(report.unverifiedBlocks.size());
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
  link_.imageReady(report.prepare);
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
