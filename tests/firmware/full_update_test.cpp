// Whole updates against the simulated boot loader through an in-memory line.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "firmware/isp.h"
#include "flash_check.h"
#include "platform/clock.h"
#include "test_support.h"
#include "tools/simulator/target_model.h"

using namespace firmware;

namespace {

// The PC side of an in-memory line: bytes written reach the target at once,
// its replies are assembled into packets the way the receive pump does.
class SimLink : public IspLink {
 public:
  explicit SimLink(sim::TargetModel& target) : target_(target) {}
  platform::FakeClock clock;
  std::vector<std::string> logs, messages;
  std::function<void()> duringEvents;  // runs inside every wait

  void clearAcks() override { acks_ = 0; }
  bool send(const uint8_t* data, std::size_t n) override {
    const std::vector<uint8_t> reply = target_.receive(data, n, clock.ms);
    rx_.insert(rx_.end(), reply.begin(), reply.end());
    return true;
  }
  void waitForAck(uint16_t mask, uint32_t timeoutMs) override {
    const uint32_t start = clock.ms;
    for (;;) {
      pump();
      if (clock.ms - start >= timeoutMs) return;
      processEvents(1);
      if ((acks_ & mask) == mask) return;
    }
  }
  bool ackSet(int bit) const override { return (acks_ >> bit) & 1u; }
  const uint8_t* readBack() const override { return readBack_; }
  int32_t readBackLength() const override { return readBackLength_; }
  uint32_t millis() override { return clock.ms; }
  void processEvents(int) override {
    clock.advance(1);
    pump();
    if (duringEvents) duringEvents();
  }
  std::size_t pendingOutput() const override { return 0; }
  void log(const std::string& line) override { logs.push_back(line); }
  void message(const std::string& text) override { messages.push_back(text); }

 private:
  void pump() {
    while (!rx_.empty()) {
      const uint8_t b = rx_.front();
      rx_.pop_front();
      if (state_ == 0) {
        if (b == 0x5A) state_ = 1, count_ = 0, xor_ = 0;
      } else if (state_ == 1) {
        buf_[count_++] = b;
        xor_ ^= b;
        if (count_ >= buf_[0]) state_ = 2;
      } else {
        if (b == 0x69 && xor_ == 0 && buf_[0] >= 3) handle();
        state_ = 0;
      }
    }
  }
  void handle() {
    const uint8_t cmd = buf_[1];
    if (cmd >= 0xA0 && cmd <= 0xA4) acks_ |= static_cast<uint16_t>(1u << (cmd - 0xA0));
    if (cmd == 0xA4) {
      readBackLength_ = buf_[0] - 3;
      std::copy(buf_ + 2, buf_ + 2 + readBackLength_, readBack_);
    }
  }

  sim::TargetModel& target_;
  std::deque<uint8_t> rx_;
  uint16_t acks_ = 0;
  uint8_t readBack_[302] = {};
  int32_t readBackLength_ = 0;
  int state_ = 0;
  uint8_t buf_[256] = {};
  std::size_t count_ = 0;
  uint8_t xor_ = 0;
};

FirmwareImage Prepared(std::size_t size, uint32_t start = 0x4000) {
  FirmwareImage img;
  EXPECT_EQ(img.LoadHexText(fwtest::HexFor(start, fwtest::BootableFirmwareBytes(size, 9))), 0);
  EXPECT_TRUE(PrepareLoadedImage(img, 0).ready);
  return img;
}

bool FlashHoldsImage(const sim::TargetModel& t, const FirmwareImage& img) {
  const uint32_t n = img.ImageEnd() - img.ImageMin();
  return std::equal(img.data() + img.ImageMin(), img.data() + img.ImageEnd(), t.flash().begin()) &&
         std::all_of(t.flash().begin() + n, t.flash().end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

TEST(FullUpdate, SixtyFourKilobytesEndUpInTheFlashAndTheApplicationRuns) {
  FirmwareImage img = Prepared(0x10000);
  sim::TargetOptions o;
  o.flashSize = 0x20000;
  sim::TargetModel target(o);
  // Earlier contents that the erases must clear.
  std::fill(target.flash().begin(), target.flash().begin() + 0x10000, 0x00);
  SimLink link(target);
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_TRUE(fwtest::ReportAgreesWithFlash(rep, target.flash(), img));
  EXPECT_EQ(rep.result, IspResult::Done);
  EXPECT_TRUE(FlashHoldsImage(target, img));
  EXPECT_EQ(target.runCommands(), 2);
  EXPECT_TRUE(target.ranApplication());
  EXPECT_FALSE(target.ispActive());
  EXPECT_EQ(rep.progress.blocksVerified, 512u);
  EXPECT_EQ(rep.progress.retries, 0u);
  EXPECT_TRUE(link.messages.empty());
}

TEST(FullUpdate, ModeWaitAndLostOrDamagedRepliesStillGiveAVerifiedFlash) {
  FirmwareImage img = Prepared(0x10000);
  sim::TargetOptions o;
  o.flashSize = 0x20000;
  o.ispEntryDelayMs = 1500;
  o.dropReplyFraction = {{0xA2, 0.03}, {0xA3, 0.03}, {0xA4, 0.03}};
  o.corruptReadFraction = 0.03;
  sim::TargetModel target(o);
  SimLink link(target);
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_TRUE(fwtest::ReportAgreesWithFlash(rep, target.flash(), img));
  EXPECT_EQ(rep.result, IspResult::Done);
  EXPECT_EQ(link.logs.front(), kTextWaitIspMode);
  EXPECT_TRUE(FlashHoldsImage(target, img));
  EXPECT_GT(rep.progress.retries, 10u);
  EXPECT_EQ(rep.progress.blocksGivenUp, 0u);
  EXPECT_EQ(rep.progress.blocksVerified, 512u);
  EXPECT_EQ(target.runCommands(), 2);
}

TEST(FullUpdate, ATargetThatNeverVerifiesEndsWithEveryBlockGivenUp) {
  FirmwareImage img = Prepared(0x1000);
  sim::TargetOptions o;
  o.flashSize = 0x20000;
  o.readReplyLength = 133;
  sim::TargetModel target(o);
  SimLink link(target);
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_TRUE(fwtest::ReportAgreesWithFlash(rep, target.flash(), img));
  EXPECT_EQ(rep.result, IspResult::Done);
  EXPECT_EQ(rep.progress.blocksGivenUp, 32u);
  EXPECT_EQ(rep.progress.blocksVerified, 0u);
  // Ten attempts for the first block, then one each while the count stays at 10+.
  EXPECT_EQ(rep.progress.retries, 10u + 31u);
  EXPECT_EQ(target.runCommands(), 2);
}

TEST(FullUpdate, AWornCellIsGivenUpAndTheRestIsVerified) {
  FirmwareImage img = Prepared(0x1000);
  sim::TargetOptions o;
  o.flashSize = 0x20000;
  o.stuckOffsets = {0x900};
  sim::TargetModel target(o);
  std::fill(target.flash().begin(), target.flash().end(), 0x00);  // so the worn cell differs
  SimLink link(target);
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_TRUE(fwtest::ReportAgreesWithFlash(rep, target.flash(), img));
  EXPECT_EQ(rep.progress.blocksGivenUp, 1u);
  EXPECT_EQ(rep.progress.blocksVerified, 31u);
  EXPECT_EQ(rep.progress.retries, 10u);
  // The run command is sent, but the boot loader finds the checksum wrong and
  // stays in ISP mode.
  EXPECT_EQ(target.runCommands(), 2);
  EXPECT_FALSE(target.ranApplication());
  EXPECT_TRUE(target.ispActive());
}

TEST(FullUpdate, NoIspModeLeavesTheFlashAlone) {
  FirmwareImage img = Prepared(0x1000);
  sim::TargetOptions o;
  o.flashSize = 0x20000;
  o.neverEnterIsp = true;
  sim::TargetModel target(o);
  SimLink link(target);
  IspProcedure isp(link);
  EXPECT_EQ(isp.IspUpdate(img).result, IspResult::NotInIspMode);
  EXPECT_EQ(link.messages, std::vector<std::string>{kTextNotInIspMode});
  EXPECT_TRUE(std::all_of(target.flash().begin(), target.flash().end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(target.runCommands(), 0);
}

// Images that do not start on a 128-byte block or a 2 KiB page, flashes with
// old contents, lost replies and a worn cell: whatever the update reports must
// be what the flash holds, and where it reports every block verified the boot
// loader must start the image.
TEST(FullUpdate, TheReportAgreesWithTheFlashWhereverTheImageStarts) {
  using Faults = void (*)(sim::TargetOptions&);
  struct Case {
    const char* name;
    uint32_t start;
    std::size_t size;
    Faults faults;
    uint8_t oldContents;                  // what the flash holds before (0xFF: erased)
    std::vector<uint32_t> unverified;     // image offsets of the blocks that cannot verify
  };
  const Faults none = [](sim::TargetOptions&) {};
  const Faults lossy = [](sim::TargetOptions& o) {
    o.dropReplyFraction = {{0xA2, 0.05}, {0xA3, 0.05}, {0xA4, 0.05}};
    o.corruptReadFraction = 0.03;
  };
  std::vector<uint32_t> neverErased;  // 0x4080 to 0x5000: below relative 0x400 and from 0xC00 on
  for (uint32_t rel = 0; rel < 0xF80; rel += 128)
    if (rel < 0x400 || rel >= 0xC00) neverErased.push_back(0x4080 + rel);
  const Case cases[] = {
      // The block at 0x4790 never verifies (a worn byte at relative 0x785);
      // once it is given up, the 162nd write, at 0x4890, loses its reply: the
      // page restarts at 0x4800, on another block grid, and its erase of
      // relative 0x7F0 wipes the 1 KiB page 0x400..0x7FF.
      {"OffTheBlockGridWithAWornByteAndALostWriteReply", 0x4010, 0xFF0,
       [](sim::TargetOptions& o) {
         o.stuckOffsets = {0x785};
         o.dropReplyNth[0xA3] = {162};
       },
       0xFF, {0x4790}},
      {"OffTheBlockGridOnALossyLine", 0x4010, 0x2FF0, lossy, 0xFF, {}},
      // The erase at 0x4800 (relative 0x780) wipes the blocks from relative
      // 0x400 that were verified before it.
      {"OffThePageOnACleanFlash", 0x4080, 0xF80, none, 0xFF, {}},
      {"OffThePageOnALossyLine", 0x4080, 0x2F80, lossy, 0xFF, {}},
      // No erase reaches the first and the last 1 KiB of the image.
      {"OffThePageOverOldContents", 0x4080, 0xF80, none, 0x00, neverErased},
      {"OnThePageOverOldContentsOnALossyLine", 0x4000, 0x3000, lossy, 0x00, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareImage img = Prepared(c.size, c.start);
    ASSERT_EQ(img.ImageMin(), c.start);
    sim::TargetOptions o;
    o.flashSize = 0x20000;
    o.startInIspMode = true;
    c.faults(o);
    for (uint32_t worn : o.stuckOffsets) ASSERT_NE(img.at(c.start + worn), 0xFF) << "the worn byte would match";
    sim::TargetModel target(o);
    std::fill(target.flash().begin(), target.flash().end(), c.oldContents);
    SimLink link(target);
    IspProcedure isp(link);
    IspReport rep = isp.IspUpdate(img);
    EXPECT_TRUE(fwtest::ReportAgreesWithFlash(rep, target.flash(), img));
    EXPECT_EQ(fwtest::Offsets(rep.unverifiedBlocks), fwtest::Offsets(c.unverified));
    EXPECT_EQ(fwtest::Offsets(fwtest::BlocksNotOnFlash(target.flash(), img)), fwtest::Offsets(c.unverified));
    EXPECT_EQ(target.ranApplication(), c.unverified.empty()) << target.refusal();
  }
}

TEST(FullUpdate, ALineThatLosesHalfTheWriteRepliesEndsWithAnHonestReport) {
  // Failures are seldom ten in a row, so only the bound on the restarts of a
  // page ends this update; without it a page would take some 65,000 restarts.
  FirmwareImage img = Prepared(0x1000);
  sim::TargetOptions o;
  o.flashSize = 0x20000;
  o.startInIspMode = true;
  o.dropReplyFraction = {{0xA3, 0.5}};
  sim::TargetModel target(o);
  SimLink link(target);
  IspProcedure isp(link);
  link.duringEvents = [&] {
    if (target.commandsReceived(0xA3) > 20000) isp.CancelButtonClick();
  };
  IspReport rep = isp.IspUpdate(img);
  ASSERT_EQ(rep.result, IspResult::Done);
  EXPECT_TRUE(fwtest::ReportAgreesWithFlash(rep, target.flash(), img));
  EXPECT_GT(rep.progress.blocksGivenUp, 0u);
  // Each of the two pages: its first erase and at most the bound of restarts.
  EXPECT_LE(target.commandsReceived(0xA2), 2u * 2u * (1u + kMaxPageRestarts));
  EXPECT_EQ(target.runCommands(), 2);
  EXPECT_FALSE(target.ranApplication());
}

TEST(FullUpdate, ReportsAgreeWithTheFlashUnderRandomFaults) {
  // Starts on a page, off the page, off the block grid; lines from fair to
  // bad; flashes erased or with old contents.
  const uint32_t starts[] = {0x4000, 0x4080, 0x4010, 0x4404};
  const double losses[] = {0.02, 0.1, 0.3, 0.5};
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    for (uint32_t start : starts) {
      const double loss = losses[(seed + start / 4) % 4];
      SCOPED_TRACE("seed " + std::to_string(seed) + ", start " + std::to_string(start) + ", loss " +
                   std::to_string(loss));
      FirmwareImage img = Prepared(0x1800, start);
      sim::TargetOptions o;
      o.flashSize = 0x20000;
      o.startInIspMode = true;
      o.randomSeed = seed;
      o.dropReplyFraction = {{0xA2, loss}, {0xA3, loss}, {0xA4, loss}};
      o.corruptReadFraction = loss / 2;
      sim::TargetModel target(o);
      if (seed % 2) std::fill(target.flash().begin(), target.flash().end(), 0x00);
      SimLink link(target);
      IspProcedure isp(link);
      link.duringEvents = [&] {
        if (target.commandsReceived(0xA3) > 50000) isp.CancelButtonClick();  // fail rather than hang
      };
      IspReport rep = isp.IspUpdate(img);
      EXPECT_TRUE(fwtest::ReportAgreesWithFlash(rep, target.flash(), img));
      if (rep.unverifiedBlocks.empty()) {
        EXPECT_TRUE(target.ranApplication()) << target.refusal();
      }
    }
  }
}
