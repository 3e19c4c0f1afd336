#include <gtest/gtest.h>

#include <fstream>

#include "fake_link.h"
#include "firmware/isp.h"
#include "firmware/target_constants.h"
#include "test_support.h"

using namespace firmware;
using fwtest::Cat;
using fwtest::FakeLink;
using fwtest::Le;
using fwtest::Packet;
using fwtest::Sent;

namespace {

using Bytes = std::vector<uint8_t>;

// A prepared image of `size` bytes at `start`.
FirmwareImage MakeImage(uint32_t start, std::size_t size) {
  FirmwareImage img;
  EXPECT_EQ(img.LoadHexText(fwtest::HexFor(start, fwtest::FirmwareBytes(size))), 0);
  EXPECT_TRUE(PrepareLoadedImage(img, 0).ready);
  return img;
}

Bytes Block(const FirmwareImage& img, uint32_t offset) {
  Bytes b(128);
  img.copy(offset, b.data(), 128);
  return b;
}

// The packets in short form: P probe, B burst, E<rel> erase, W<rel> write,
// R<rel> read, X run.
std::vector<std::string> Trace(const FakeLink& link, std::size_t from = 0) {
  std::vector<std::string> t;
  for (std::size_t i = from; i < link.sent.size(); ++i) {
    const Sent& s = link.sent[i];
    switch (s.command()) {
      case kCmdProbe: t.push_back(s.bytes.size() == 25 ? "B" : "P"); break;
      case kCmdErase: t.push_back("E" + std::to_string(s.offset())); break;
      case kCmdWrite: t.push_back("W" + std::to_string(s.offset())); break;
      case kCmdRead: t.push_back("R" + std::to_string(s.offset())); break;
      case kCmdRun: t.push_back("X"); break;
      default: t.push_back("?");
    }
  }
  return t;
}

// Index of the first packet whose short form is `what`, from `from` on.
std::size_t Find(const std::vector<std::string>& t, const std::string& what, std::size_t from = 0) {
  auto it = std::find(t.begin() + static_cast<std::ptrdiff_t>(from), t.end(), what);
  return static_cast<std::size_t>(it - t.begin());
}

std::vector<std::string> RetryLines(const FakeLink& link) {
  std::vector<std::string> r;
  for (const std::string& l : link.logs)
    if (l.rfind("Retry:", 0) == 0) r.push_back(l);
  return r;
}

const Bytes kProbe = {0x5A, 0x03, 0xA1, 0xA2, 0x69};

// Relative offsets of the blocks whose last write does not hold the image's data.
std::vector<uint32_t> BlocksNotHeld(const FakeLink& link, const FirmwareImage& img) {
  std::vector<uint32_t> bad;
  for (uint32_t rel = 0; img.ImageMin() + rel < img.ImageEnd(); rel += 128) {
    auto it = link.memory.find(rel);
    if (it == link.memory.end() || it->second != Block(img, img.ImageMin() + rel)) bad.push_back(rel);
  }
  return bad;
}

// Cancels an update that has sent far more packets than any bounded retry
// scheme needs, so that a loop that never ends fails the test instead of
// hanging it.
void CancelWhenEndless(FakeLink& link, IspProcedure& isp) {
  link.duringWait = [&link, &isp](const Sent&) {
    if (link.sent.size() > 20000) isp.CancelButtonClick();
  };
}

}  // namespace

TEST(IspPackets, WireBytes) {
  struct Row {
    const char* name;
    Bytes built;
    Bytes wire;
  } rows[] = {
      {"probe", BuildIspPacket(0xA1, nullptr, 0), kProbe},
      {"read 0", BuildIspPacket(0xA4, Bytes{0, 0, 0, 0}.data(), 4), {0x5A, 0x07, 0xA4, 0, 0, 0, 0, 0xA3, 0x69}},
      {"erase 1024", BuildIspPacket(0xA2, Bytes{0, 4, 0, 0, 0, 4, 0, 0}.data(), 8),
       {0x5A, 0x0B, 0xA2, 0, 4, 0, 0, 0, 4, 0, 0, 0xA9, 0x69}},
      {"text", BuildIspPacket(0x54, Bytes{'1', '2', '3', '4', 0}.data(), 5),
       {0x5A, 0x08, 0x54, 0x31, 0x32, 0x33, 0x34, 0x00, 0x58, 0x69}},
      {"manual", BuildIspPacket(0x12, Bytes{0x80, 0x32, 0x00, 0x50, 0x1E, 0x84, 0x00}.data(), 7),
       {0x5A, 0x0A, 0x12, 0x80, 0x32, 0x00, 0x50, 0x1E, 0x84, 0x00, 0x60, 0x69}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.built, r.wire) << r.name;
  EXPECT_EQ(RetryLine(1, 0x4080), "Retry:1 --00004080");
  EXPECT_EQ(RetryLine(10, 0x1FFFF), "Retry:10 --0001FFFF");
}

TEST(IspCommands, EachStepSendsItsPacketAndWaitsForItsBit) {
  FakeLink link;
  IspProcedure isp(link);
  Bytes data(128);
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(i * 3);

  EXPECT_TRUE(isp.IspProbe());
  EXPECT_TRUE(isp.IspErase(0x800, 0xC00));
  EXPECT_TRUE(isp.IspWriteBlock(0x80, data.data(), 128));
  EXPECT_TRUE(isp.IspReadBlock(0x80));
  EXPECT_EQ(link.readBackLength(), 132);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), link.readBack() + 4));

  ASSERT_EQ(link.sent.size(), 4u);
  EXPECT_EQ(link.sent[0].bytes, kProbe);
  EXPECT_EQ(link.sent[1].bytes, Packet(0xA2, Cat(Le(0x800), Le(0xC00))));
  EXPECT_EQ(link.sent[2].bytes, Packet(0xA3, Cat(Le(0x80), data)));
  EXPECT_EQ(link.sent[2].bytes.size(), 137u);
  EXPECT_EQ(link.sent[2].bytes[1], 0x87);
  EXPECT_EQ(link.sent[3].bytes, Packet(0xA4, Le(0x80)));
  const std::vector<std::pair<uint16_t, uint32_t>> waits = {{0x02, 100}, {0x04, 500}, {0x08, 500}, {0x10, 500}};
  EXPECT_EQ(link.waits, waits);

  // An unanswered command fails, and the acknowledgement set was cleared first.
  link.answer = [](uint8_t, uint32_t, int) { return false; };
  link.acks = 0xFFFF;
  EXPECT_FALSE(isp.IspErase(0, 0));
  EXPECT_EQ(link.acks, 0);
}

TEST(IspCommands, WriteCountIsBoundedByTheLengthByte) {
  FakeLink link;
  IspProcedure isp(link);
  Bytes data(255, 0x11);
  EXPECT_FALSE(isp.IspWriteBlock(0, data.data(), 249));
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(isp.IspWriteBlock(0, data.data(), 248));
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].bytes.size(), 257u);
  EXPECT_EQ(link.sent[0].bytes[1], 0xFF);
}

TEST(IspCommands, RunAppWritesTheTokenTwiceWithoutWaiting) {
  FakeLink link;
  IspProcedure isp(link);
  link.acks = 0x12;
  link.sendResult = false;
  EXPECT_FALSE(isp.IspRunApp());
  const Bytes run = Packet(0xA5, Bytes(kRunToken.begin(), kRunToken.end()));
  ASSERT_EQ(run.size(), 11u);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[0].bytes, run);
  EXPECT_EQ(link.sent[1].bytes, run);
  EXPECT_TRUE(link.waits.empty());
  EXPECT_EQ(link.acks, 0x12);
}

TEST(IspUpdateSequence, Image4000To5000PacketByPacket) {
  FirmwareImage img = MakeImage(0x4000, 0x1000);
  ASSERT_EQ(img.ImageEnd(), 0x5000u);
  FakeLink link;
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Done);

  std::vector<Bytes> expect = {kProbe};
  for (uint32_t page : {0u, 2048u}) {
    expect.push_back(Packet(0xA2, Cat(Le(page), Le(page))));
    expect.push_back(Packet(0xA2, Cat(Le(page + 1024), Le(page + 1024))));
    for (uint32_t rel = page; rel < page + 2048; rel += 128) {
      expect.push_back(Packet(0xA3, Cat(Le(rel), Block(img, 0x4000 + rel))));
      expect.push_back(Packet(0xA4, Le(rel)));
    }
  }
  const Bytes run = Packet(0xA5, Bytes(kRunToken.begin(), kRunToken.end()));
  expect.push_back(run);
  expect.push_back(run);
  ASSERT_EQ(link.sent.size(), expect.size());
  for (std::size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(link.sent[i].bytes, expect[i]) << "packet " << i;

  // The block at offset 0 carries the stamped header.
  EXPECT_EQ(fwtest::Le32(&link.sent[3].bytes[7 + 20]), 0x1000u);

  const std::vector<std::string> logs = {kTextInIspMode, kTextStartUpdate, kTextUpdateDone};
  EXPECT_EQ(link.logs, logs);  // answered at once: no mode wait
  EXPECT_TRUE(link.messages.empty());
  EXPECT_EQ(rep.progress.blocksTotal, 32u);
  EXPECT_EQ(rep.progress.blocksVerified, 32u);
  EXPECT_EQ(rep.progress.blocksGivenUp, 0u);
  EXPECT_EQ(rep.progress.retries, 0u);
  ASSERT_EQ(link.progresses.size(), 32u);
  EXPECT_EQ(link.progresses[0].offset, 0x4080u);
  EXPECT_EQ(link.progresses.back().offset, 0x5000u);
}

TEST(IspWaitForMode, BurstsGoOutOnlyOnceThePreviousOneHasLeftThePort) {
  FakeLink link;
  link.ispFromMs = 400;
  link.drainPerMs = 2;  // a 25-byte burst takes 13 ms on the line
  IspProcedure isp(link);
  EXPECT_EQ(isp.Button6Click(), IspResult::Done);

  ASSERT_GE(link.sent.size(), 3u);
  EXPECT_EQ(link.sent[0].bytes, kProbe);
  Bytes burst = kProbe;
  burst.resize(25, 0x00);
  for (std::size_t i = 1; i < link.sent.size(); ++i) {
    EXPECT_EQ(link.sent[i].bytes, burst);
    if (i >= 2) {
      EXPECT_EQ(link.sent[i].pendingBefore, 0u) << "burst " << i << " queued behind unsent bytes";
      EXPECT_GE(link.sent[i].at - link.sent[i - 1].at, 13u + kBurstGapMs) << "burst " << i;
    }
  }
  EXPECT_GE(link.sent.back().at, 400u);
  EXPECT_LE(link.sent.size(), 2u + 300u / 13u + 1u);
  const std::vector<std::string> logs = {kTextWaitIspMode};
  EXPECT_EQ(link.logs, logs);
  EXPECT_TRUE(link.messages.empty());
}

TEST(IspWaitForMode, WithAnIdleLineBurstsAreThreeMillisecondsApart) {
  FakeLink link;
  link.ispFromMs = 160;
  IspProcedure isp(link);
  EXPECT_EQ(isp.Button6Click(), IspResult::Done);
  for (std::size_t i = 2; i < link.sent.size(); ++i) EXPECT_GE(link.sent[i].at - link.sent[i - 1].at, kBurstGapMs);
  EXPECT_GE(link.sent.size(), 5u);
}

TEST(IspWaitForMode, GivesUpAfterTenSecondsAndNothingIsErased) {
  FakeLink link;
  link.ispFromMs = UINT32_MAX;
  IspProcedure isp(link);
  FirmwareImage img = MakeImage(0x4000, 256);
  const uint32_t t0 = link.clock.ms;
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::NotInIspMode);
  EXPECT_EQ(link.messages, std::vector<std::string>{kTextNotInIspMode});
  EXPECT_GE(link.clock.ms - t0, 100u + kModeWaitMs);
  EXPECT_LT(link.clock.ms - t0, 100u + kModeWaitMs + 10);
  for (const Sent& s : link.sent) EXPECT_EQ(s.command(), kCmdProbe);
  EXPECT_FALSE(isp.busy());
}

TEST(IspWaitForMode, CancelEndsTheWaitWithinOnePass) {
  FakeLink link;
  link.ispFromMs = UINT32_MAX;
  IspProcedure isp(link);
  isp.CancelButtonClick();  // an old click does not count: the wait clears it
  link.duringEvents = [&] {
    if (link.processCalls == 20) isp.CancelButtonClick();
  };
  EXPECT_EQ(isp.Button6Click(), IspResult::NotInIspMode);
  EXPECT_EQ(link.processCalls, 20);
  EXPECT_EQ(link.messages, std::vector<std::string>{kTextNotInIspMode});
}

TEST(IspUpdateCancel, BetweenBlocksStopsWithoutTheRunCommand) {
  FirmwareImage img = MakeImage(0x4000, 0x1000);
  FakeLink link;
  IspProcedure isp(link);
  link.duringWait = [&](const Sent& last) {
    if (last.command() == kCmdWrite && last.offset() == 256) isp.CancelButtonClick();
  };
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Cancelled);
  EXPECT_EQ(link.messages, std::vector<std::string>{kTextCancel});
  const std::vector<std::string> t = Trace(link);
  const std::vector<std::string> expect = {"P", "E0", "E1024", "W0", "R0", "W128", "R128", "W256", "R256"};
  EXPECT_EQ(t, expect);
  EXPECT_EQ(rep.progress.blocksVerified, 3u);
}

TEST(IspUpdateCancel, FwUpdateClearsAnEarlierCancel) {
  const std::string path = ::testing::TempDir() + "qor_isp_update.hex";
  {
    std::ofstream f(path, std::ios::binary);
    f << fwtest::HexFor(0x4000, fwtest::FirmwareBytes(256));
  }
  FakeLink link;
  IspProcedure isp(link);
  FirmwareImage img;
  isp.CancelButtonClick();
  IspReport rep = isp.Button14Click(img, path);
  EXPECT_EQ(rep.result, IspResult::Done);
  EXPECT_TRUE(rep.prepare.ready);
  EXPECT_EQ(link.with(kCmdRun).size(), 2u);
  std::remove(path.c_str());
}

TEST(IspUpdateFwButton, BadFileShowsItsMessagesAndSendsNothing) {
  FakeLink link;
  IspProcedure isp(link);
  FirmwareImage img;
  IspReport rep = isp.Button14Click(img, ::testing::TempDir() + "missing.hex");
  EXPECT_EQ(rep.result, IspResult::NotReady);
  EXPECT_EQ(rep.prepare.loadResult, 4);
  EXPECT_EQ(link.messages, std::vector<std::string>{kTextLoadHexError});
  EXPECT_TRUE(link.sent.empty());
}

TEST(IspRetries, ReadBackOf131Or133BytesFailsEvenWithMatchingData) {
  FirmwareImage img = MakeImage(0x4000, 0x800);
  FakeLink link;
  int n = 0;
  link.readReply = [&n](uint32_t off, int, std::vector<uint8_t>& params) {
    if (off == 128 && n < 2) params.resize(n++ == 0 ? 131 : 133, params.back());
  };
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Done);
  const std::vector<std::string> retries = {"Retry:1 --00004080", "Retry:1 --00004080"};
  EXPECT_EQ(RetryLines(link), retries);
  const std::vector<std::string> t = Trace(link);
  // After each failure the page is erased and written again from its start.
  const std::vector<std::string> head = {"P",  "E0", "E1024", "W0",   "R0", "W128", "R128", "E0",   "E1024", "W0",
                                         "R0", "W128", "R128", "E0", "E1024", "W0",  "R0",   "W128", "R128", "W256"};
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + head.size()), head);
  EXPECT_EQ(rep.progress.retries, 2u);
  EXPECT_EQ(rep.progress.blocksGivenUp, 0u);
}

TEST(IspRetries, UnacknowledgedWriteIsNotReadBack) {
  FirmwareImage img = MakeImage(0x4000, 0x100);
  FakeLink link;
  link.answer = [](uint8_t cmd, uint32_t off, int nth) { return !(cmd == kCmdWrite && off == 0 && nth == 1); };
  IspProcedure isp(link);
  isp.IspUpdate(img);
  const std::vector<std::string> expect = {"P", "E0", "E1024", "W0", "E0", "E1024", "W0", "R0", "W128", "R128", "X", "X"};
  EXPECT_EQ(Trace(link), expect);
  EXPECT_EQ(RetryLines(link), std::vector<std::string>{"Retry:1 --00004000"});
}

TEST(IspRetries, DataMismatchFails) {
  FirmwareImage img = MakeImage(0x4000, 0x100);
  FakeLink link;
  link.readReply = [](uint32_t off, int nth, std::vector<uint8_t>& params) {
    if (off == 128 && nth <= 3) params[4 + 127] ^= 0x80;  // only the first read of 128
  };
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(RetryLines(link), std::vector<std::string>{"Retry:1 --00004080"});
  EXPECT_EQ(rep.progress.blocksVerified, 2u);
}

TEST(IspRetries, PageStartBlockFailingAlwaysGetsTenErasedAttemptsThenTheUpdateGoesOn) {
  FirmwareImage img = MakeImage(0x4000, 0x1000);
  FakeLink link;
  link.answer = [](uint8_t cmd, uint32_t off, int) { return !(cmd == kCmdRead && off == 2048); };
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Done);

  std::vector<std::string> retries;
  for (int i = 1; i <= 10; ++i) retries.push_back(RetryLine(i, 0x4800));
  EXPECT_EQ(RetryLines(link), retries);

  const std::vector<std::string> t = Trace(link);
  std::size_t pos = Find(t, "E2048");
  for (int attempt = 0; attempt < 10; ++attempt) {
    ASSERT_LT(pos + 3, t.size());
    EXPECT_EQ(t[pos], "E2048") << attempt;
    EXPECT_EQ(t[pos + 1], "E3072") << attempt;
    EXPECT_EQ(t[pos + 2], "W2048") << attempt;
    EXPECT_EQ(t[pos + 3], "R2048") << attempt;
    pos += 4;
  }
  EXPECT_EQ(t[pos], "W2176");  // given up: on with the next block
  EXPECT_EQ(std::count(t.begin(), t.end(), "W2048"), 10);
  EXPECT_EQ(t.back(), "X");
  EXPECT_EQ(rep.progress.blocksGivenUp, 1u);
  EXPECT_EQ(rep.progress.blocksVerified, 31u);
  EXPECT_EQ(rep.progress.retries, 10u);
}

TEST(IspRetries, AfterAGiveUpTheNextFailingBlockIsGivenUpAtOnce) {
  FirmwareImage img = MakeImage(0x4000, 0x800);
  FakeLink link;
  int writes128 = 0;
  link.answer = [&writes128](uint8_t cmd, uint32_t off, int) {
    if (cmd == kCmdRead && off == 0) return false;
    if (cmd == kCmdWrite && off == 128) return ++writes128 > 1;
    return true;
  };
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  const std::vector<std::string> r = RetryLines(link);
  ASSERT_EQ(r.size(), 11u);
  EXPECT_EQ(r[9], "Retry:10 --00004000");
  EXPECT_EQ(r[10], "Retry:11 --00004080");
  const std::vector<std::string> t = Trace(link);
  const std::size_t w128 = Find(t, "W128");
  ASSERT_LT(w128 + 1, t.size());
  EXPECT_EQ(t[w128 + 1], "W256");  // no read, no page restart
  EXPECT_EQ(std::count(t.begin(), t.end(), "W128"), 1);
  EXPECT_EQ(rep.progress.blocksGivenUp, 2u);
  EXPECT_EQ(rep.progress.blocksVerified, 14u);
}

TEST(IspRetries, ABlockInsideAPageGetsAtMostTenAttempts) {
  // The earlier blocks of the page verify on every restart and reset the
  // consecutive count, so without a bound per block this would never end.
  FirmwareImage img = MakeImage(0x4000, 0x800);
  FakeLink link;
  link.answer = [](uint8_t cmd, uint32_t off, int) { return !(cmd == kCmdRead && off == 384); };
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Done);
  const std::vector<std::string> t = Trace(link);
  EXPECT_EQ(std::count(t.begin(), t.end(), "W384"), kMaxAttempts);
  EXPECT_EQ(std::count(t.begin(), t.end(), "W0"), kMaxAttempts);
  EXPECT_EQ(RetryLines(link), std::vector<std::string>(10, "Retry:1 --00004180"));
  EXPECT_EQ(rep.progress.blocksGivenUp, 1u);
  EXPECT_EQ(rep.progress.blocksVerified, 15u);
  EXPECT_EQ(t.back(), "X");
}

TEST(IspRetries, FailuresSeparatedByAVerifiedBlockAreNotAddedUp) {
  // The page's first block loses its data on attempts 1-6 and 8-11, the second
  // block once in between: the count starts again at every verified block, so
  // it never reaches ten and every block ends verified.
  FirmwareImage img = MakeImage(0x4000, 0x800);
  FakeLink link;
  int writes0 = 0, writes128 = 0;
  link.loseWrite = [&](uint32_t off) {
    if (off == 0) {
      ++writes0;
      return (writes0 >= 1 && writes0 <= 6) || (writes0 >= 8 && writes0 <= 11);
    }
    return off == 128 && ++writes128 == 1;
  };
  IspProcedure isp(link);
  CancelWhenEndless(link, isp);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Done);
  std::vector<std::string> retries;
  for (int i = 1; i <= 6; ++i) retries.push_back(RetryLine(i, 0x4000));
  retries.push_back(RetryLine(1, 0x4080));
  for (int i = 2; i <= 5; ++i) retries.push_back(RetryLine(i, 0x4000));
  EXPECT_EQ(RetryLines(link), retries);
  EXPECT_EQ(writes0, 12);
  EXPECT_EQ(rep.progress.blocksGivenUp, 0u);
  EXPECT_EQ(rep.progress.blocksVerified, 16u);
  EXPECT_EQ(BlocksNotHeld(link, img), std::vector<uint32_t>{});
  EXPECT_EQ(Trace(link).back(), "X");
}

TEST(IspRetries, ABlockThatNeverVerifiesIsTheOnlyOneGivenUp) {
  // The first block of the bad block's page (when that is another block) also
  // loses its first two writes after every failure of the bad block: it fails
  // again and again, but never ten times in a row, so it must never be given up.
  struct Case {
    const char* name;
    uint32_t bad;    // relative offset of the block whose writes are always lost
    int32_t flaky;   // relative offset of the flaky block, or -1
  };
  const Case cases[] = {
      {"FirstOfItsPage", 0x800, -1},
      {"InsideThePage", 0x180, 0x000},
      {"LastOfThePage", 0x780, 0x000},
      {"LastOfTheImage", 0xF80, 0x800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareImage img = MakeImage(0x4000, 0x1000);
    FakeLink link;
    int flakyLosses = 0;  // writes of the flaky block still to lose
    link.loseWrite = [&](uint32_t off) {
      if (off == c.bad) {
        flakyLosses = 2;
        return true;
      }
      if (c.flaky < 0 || off != static_cast<uint32_t>(c.flaky) || flakyLosses == 0) return false;
      --flakyLosses;
      return true;
    };
    IspProcedure isp(link);
    CancelWhenEndless(link, isp);
    IspReport rep = isp.IspUpdate(img);
    ASSERT_EQ(rep.result, IspResult::Done);
    EXPECT_EQ(rep.progress.blocksGivenUp, 1u);
    EXPECT_EQ(rep.progress.blocksVerified, rep.progress.blocksTotal - 1);
    EXPECT_EQ(BlocksNotHeld(link, img), std::vector<uint32_t>{c.bad});
    const std::vector<std::string> t = Trace(link);
    EXPECT_EQ(std::count(t.begin(), t.end(), "W" + std::to_string(c.bad)), kMaxAttempts);
    EXPECT_EQ(t.back(), "X");
  }
}

TEST(IspRetries, OneAttemptInFiveFailingAtRandomGivesNothingUp) {
  // With the count reset by every verified block, ten failures in a row are
  // needed to give a block up; at one in five that does not happen.
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    FirmwareImage img = MakeImage(0x4000, 0x1000);
    FakeLink link;
    uint64_t x = seed;
    link.loseWrite = [&x](uint32_t) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      return (x >> 33) % 5 == 0;
    };
    IspProcedure isp(link);
    CancelWhenEndless(link, isp);
    IspReport rep = isp.IspUpdate(img);
    ASSERT_EQ(rep.result, IspResult::Done);
    EXPECT_GT(rep.progress.retries, 0u);
    EXPECT_EQ(rep.progress.blocksGivenUp, 0u);
    EXPECT_EQ(rep.progress.blocksVerified, 32u);
    EXPECT_EQ(BlocksNotHeld(link, img), std::vector<uint32_t>{});
  }
}

TEST(IspRetries, RestartNeverGoesBelowTheImageStart) {
  // ImageMin 0x4100 is not on a 2 KiB boundary: a failure in its first page
  // restarts at ImageMin, never at 0x4000 (relative offset -0x100).
  FirmwareImage img = MakeImage(0x4100, 0xF00);
  ASSERT_EQ(img.ImageMin(), 0x4100u);
  FakeLink link;
  link.answer = [](uint8_t cmd, uint32_t off, int nth) { return !(cmd == kCmdRead && off == 0x80 && nth == 2); };
  IspProcedure isp(link);
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Done);
  const uint32_t length = img.ImageEnd() - img.ImageMin();
  for (const Sent& s : link.sent)
    if (s.command() >= kCmdErase && s.command() <= kCmdRead) {
      EXPECT_LT(s.offset(), length);
    }
  const std::vector<std::string> t = Trace(link);
  const std::vector<std::string> head = {"P", "W0", "R0", "W128", "R128", "W0", "R0", "W128", "R128", "W256"};
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + head.size()), head);
  // The first erase comes at the next 2 KiB boundary of the image.
  ASSERT_LT(Find(t, "E1792") + 1, t.size());
  EXPECT_EQ(t[Find(t, "E1792") + 1], "E2816");
  EXPECT_LT(Find(t, "E1792"), Find(t, "W1792"));
  EXPECT_EQ(rep.progress.blocksVerified, 30u);
}

TEST(IspReentry, ASecondUpdateOrProbeInsideARunningOneIsRefused) {
  FirmwareImage img = MakeImage(0x4000, 0x100);
  FirmwareImage other;
  FakeLink link;
  IspProcedure isp(link);
  std::vector<IspResult> nested;
  std::vector<std::size_t> sentBefore, sentAfter;
  link.duringWait = [&](const Sent& last) {
    if (last.command() != kCmdWrite || last.offset() != 128) return;
    sentBefore.push_back(link.sent.size());
    EXPECT_TRUE(isp.busy());
    nested.push_back(isp.IspUpdate(img).result);
    nested.push_back(isp.Button6Click());
    nested.push_back(isp.Button14Click(other, "any.hex").result);
    sentAfter.push_back(link.sent.size());
  };
  IspReport rep = isp.IspUpdate(img);
  EXPECT_EQ(rep.result, IspResult::Done);
  const std::vector<IspResult> busy(3, IspResult::Busy);
  EXPECT_EQ(nested, busy);
  EXPECT_EQ(sentBefore, sentAfter);
  EXPECT_EQ(other.ImageEnd(), 0u);  // nothing was loaded
  EXPECT_FALSE(isp.busy());
  // Afterwards a new update may start.
  link.duringWait = nullptr;
  EXPECT_EQ(isp.IspUpdate(img).result, IspResult::Done);
}

TEST(IspRetries, APageRestartsAtMostTheBoundThenItsRestIsGivenUp) {
  // In pass n of the first page (counted by the writes of its first block),
  // block 1 + (trailing decimal zeros of n) loses its data: block 1 in nine
  // passes of ten, block 2 in the tenth, block 3 in the hundredth. No block
  // fails ten times without verifying in between, no two attempts in a row
  // fail, and the page never passes until the failures stop. Failing passes
  // up to the bound end with every block verified; one more and the rest of
  // the page is given up unwritten.
  struct Case {
    const char* name;
    int failingPasses;
  };
  const Case cases[] = {{"FailuresStopAtTheBound", kMaxPageRestarts}, {"FailuresGoOn", 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareImage img = MakeImage(0x4000, 0x1000);
    FakeLink link;
    int pass = 0;
    auto failingBlock = [](int n) {
      uint32_t k = 1;
      for (; n % 10 == 0; n /= 10) ++k;
      return 128 * k;
    };
    link.loseWrite = [&](uint32_t off) {
      if (off == 0) ++pass;
      return off < 2048 && pass <= c.failingPasses && off == failingBlock(pass);
    };
    IspProcedure isp(link);
    link.duringWait = [&](const Sent&) {
      if (link.sent.size() > 200000) isp.CancelButtonClick();  // fail rather than hang
    };
    IspReport rep = isp.IspUpdate(img);
    ASSERT_EQ(rep.result, IspResult::Done);
    const std::vector<std::string> t = Trace(link);
    EXPECT_EQ(std::count(t.begin(), t.end(), "E0"), 1 + kMaxPageRestarts);
    // The second page is not affected.
    EXPECT_EQ(std::count(t.begin(), t.end(), "E2048"), 1);
    if (c.failingPasses <= kMaxPageRestarts) {
      EXPECT_EQ(rep.progress.retries, static_cast<uint32_t>(kMaxPageRestarts));
      EXPECT_EQ(rep.progress.blocksGivenUp, 0u);
      EXPECT_TRUE(rep.unverifiedBlocks.empty());
      EXPECT_EQ(BlocksNotHeld(link, img), std::vector<uint32_t>{});
    } else {
      // The last pass fails at its block; it and the rest of its page are
      // given up, and the next thing sent is the second page's erase.
      EXPECT_EQ(rep.progress.retries, static_cast<uint32_t>(kMaxPageRestarts + 1));
      const uint32_t failing = failingBlock(kMaxPageRestarts + 1);
      const std::size_t nextPage = Find(t, "E2048");
      ASSERT_GE(nextPage, 2u);
      EXPECT_EQ(t[nextPage - 2], "W" + std::to_string(failing));
      EXPECT_EQ(t[nextPage - 1], "R" + std::to_string(failing));
      std::vector<uint32_t> rest;
      for (uint32_t off = failing; off < 2048; off += 128) rest.push_back(0x4000 + off);
      EXPECT_EQ(rep.unverifiedBlocks, rest);
      EXPECT_EQ(rep.progress.blocksGivenUp, rest.size());
      EXPECT_EQ(rep.progress.blocksVerified, 32u - rest.size());
    }
    EXPECT_EQ(t.back(), "X");
  }
}
