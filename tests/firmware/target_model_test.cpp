#include <gtest/gtest.h>

#include <cstdint>

#include "firmware/firmware_image.h"
#include "firmware/target_constants.h"
#include "test_support.h"
#include "tools/simulator/target_model.h"

using fwtest::Cat;
using fwtest::Le;
using fwtest::Packet;
using sim::TargetModel;
using sim::TargetOptions;

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kProbe = {0x5A, 0x03, 0xA1, 0xA2, 0x69};

Bytes Write(uint32_t off, const Bytes& data) { return Packet(0xA3, Cat(Le(off), data)); }
Bytes Read(uint32_t off) { return Packet(0xA4, Le(off)); }
Bytes Erase(uint32_t a, uint32_t b) { return Packet(0xA2, Cat(Le(a), Le(b))); }
Bytes RunPacket(Bytes token = Bytes(firmware::kRunToken.begin(), firmware::kRunToken.end())) { return Packet(0xA5, token); }

TargetOptions InIsp() {
  TargetOptions o;
  o.startInIspMode = true;
  o.flashSize = 0x10000;
  return o;
}

// The bytes the PC transfers for `data` at 0x4000: loaded and stamped by the
// program's own preparation, from ImageMin to ImageEnd.
Bytes Stamped(const Bytes& data) {
  firmware::FirmwareImage img;
  EXPECT_EQ(img.LoadHexText(fwtest::HexFor(0x4000, data)), 0);
  EXPECT_TRUE(firmware::PrepareLoadedImage(img, 0).ready);
  return Bytes(img.data() + img.ImageMin(), img.data() + img.ImageEnd());
}

// Writes `image` block by block, leaving out the block at `skip`.
void WriteImage(TargetModel& t, const Bytes& image, uint32_t skip = UINT32_MAX) {
  for (uint32_t off = 0; off < image.size(); off += 128)
    if (off != skip) t.receive(Write(off, Bytes(image.begin() + off, image.begin() + off + 128)), 0);
}

}  // namespace

TEST(TargetModel, EntersIspModeOnceProbesHaveArrivedForTheDelay) {
  TargetOptions o;
  o.ispEntryDelayMs = 300;
  TargetModel t(o);
  EXPECT_TRUE(t.receive(kProbe, 1000).empty());
  EXPECT_TRUE(t.receive(kProbe, 1299).empty());
  EXPECT_FALSE(t.ispActive());
  EXPECT_TRUE(t.receive(Read(0), 1299).empty());  // nothing but probes outside ISP mode
  Bytes burst = kProbe;
  burst.resize(25, 0);
  EXPECT_EQ(t.receive(burst, 1300), kProbe);
  EXPECT_TRUE(t.ispActive());
  EXPECT_EQ(t.receive(kProbe, 1301), kProbe);
}

TEST(TargetModel, WithoutDelayTheFirstProbeIsAnsweredAndNeverEnterIgnoresAll) {
  TargetModel at_once;
  EXPECT_EQ(at_once.receive(kProbe, 5), kProbe);
  TargetOptions o;
  o.neverEnterIsp = true;
  TargetModel never(o);
  for (uint32_t ms = 0; ms < 20000; ms += 1000) EXPECT_TRUE(never.receive(kProbe, ms).empty());
  EXPECT_FALSE(never.ispActive());
  EXPECT_EQ(never.commandsReceived(0xA1), 20u);
}

TEST(TargetModel, EraseWriteAndReadActOnTheFlash) {
  TargetModel t(InIsp());
  Bytes data(128);
  for (int i = 0; i < 128; ++i) data[i] = static_cast<uint8_t>(0xF0 | (i & 0x0F));
  EXPECT_EQ(t.receive(Write(1024 + 128, data), 0), Packet(0xA3, {}));
  EXPECT_EQ(t.flash()[1024 + 128 + 5], 0xF5);

  // Programming only clears bits: a second write without an erase ANDs.
  EXPECT_EQ(t.receive(Write(1024 + 128, Bytes(128, 0x3C)), 0), Packet(0xA3, {}));
  EXPECT_EQ(t.flash()[1024 + 128 + 5], 0x34);

  Bytes reply = t.receive(Read(1024 + 128), 0);
  ASSERT_EQ(reply.size(), 132u + 5u);
  EXPECT_EQ(reply[1], 135);
  EXPECT_EQ(reply[2], 0xA4);
  EXPECT_EQ(Bytes(reply.begin() + 3, reply.begin() + 7), Le(1024 + 128));
  EXPECT_EQ(reply[7 + 5], 0x34);

  // Erase: the two 1 KiB pages at the given offsets.
  t.flash()[0] = 0;
  t.flash()[2048] = 0;
  EXPECT_EQ(t.receive(Erase(1100, 1100), 0), Packet(0xA2, {}));
  EXPECT_EQ(t.flash()[1024 + 128 + 5], 0xFF);
  EXPECT_EQ(t.flash()[0], 0);
  EXPECT_EQ(t.flash()[2048], 0);
  EXPECT_EQ(t.receive(Erase(0, 2047), 0), Packet(0xA2, {}));
  EXPECT_EQ(t.flash()[0], 0xFF);
  EXPECT_EQ(t.flash()[2048], 0);

  // Outside the flash: no answer, nothing changes.
  EXPECT_TRUE(t.receive(Write(0x10000 - 64, data), 0).empty());
  EXPECT_TRUE(t.receive(Erase(0x10000, 0), 0).empty());
}

TEST(TargetModel, ReadReplyLengthCanBeWrong) {
  for (std::size_t len : {131u, 133u}) {
    TargetOptions o = InIsp();
    o.readReplyLength = len;
    TargetModel t(o);
    Bytes reply = t.receive(Read(0), 0);
    ASSERT_EQ(reply.size(), len + 5);
    EXPECT_EQ(reply[1], len + 3);
  }
}

TEST(TargetModel, InjectedFaults) {
  TargetOptions o = InIsp();
  o.dropReplyNth[0xA3] = {2};
  o.corruptReadNth = {1};
  o.stuckOffsets = {300};
  TargetModel t(o);
  Bytes data(128, 0x00);
  EXPECT_FALSE(t.receive(Write(256, data), 0).empty());
  EXPECT_TRUE(t.receive(Write(256, data), 0).empty()) << "the second write's reply is dropped";
  EXPECT_FALSE(t.receive(Write(256, data), 0).empty());
  EXPECT_EQ(t.flash()[300], 0xFF) << "a stuck cell keeps its value";
  EXPECT_EQ(t.flash()[301], 0x00);

  Bytes first = t.receive(Read(256), 0), second = t.receive(Read(256), 0);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);  // the first read was corrupted (its XOR byte still matches)
  int differing = 0;
  for (std::size_t i = 7; i < 7 + 128; ++i) differing += first[i] != second[i];
  EXPECT_EQ(differing, 1);
}

TEST(TargetModel, DropFractionIsReproducible) {
  TargetOptions o = InIsp();
  o.dropReplyFraction[0xA2] = 0.5;
  TargetModel a(o), b(o);
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    Bytes ra = a.receive(Erase(0, 0), 0), rb = b.receive(Erase(0, 0), 0);
    EXPECT_EQ(ra, rb);
    answered += !ra.empty();
  }
  EXPECT_GT(answered, 50);
  EXPECT_LT(answered, 150);
}

TEST(TargetModel, AssemblesPacketsLikeThePc) {
  TargetModel t(InIsp());
  const Bytes read = Read(0);
  // Split across calls.
  EXPECT_TRUE(t.receive(Bytes(read.begin(), read.begin() + 4), 0).empty());
  EXPECT_EQ(t.receive(Bytes(read.begin() + 4, read.end()), 1).size(), 137u);
  // Wrong XOR, wrong end byte: dropped; the rejecting byte does not start a packet.
  Bytes bad = read;
  bad[7] ^= 1;
  EXPECT_TRUE(t.receive(bad, 2).empty());
  Bytes noEnd = read;
  noEnd.back() = 0x5A;
  EXPECT_TRUE(t.receive(Cat(noEnd, Bytes{0x03, 0xA1, 0xA2, 0x69}), 3).empty());
  // A packet that stalls is dropped after the time-out.
  EXPECT_TRUE(t.receive(Bytes(read.begin(), read.begin() + 3), 10).empty());
  EXPECT_TRUE(t.receive(Cat(Bytes(read.begin() + 3, read.end()), kProbe), 2000) == kProbe);
}

TEST(TargetModel, RunCommandNeedsTheTokenAndLeavesIspMode) {
  TargetModel t(InIsp());
  WriteImage(t, Stamped(fwtest::BootableFirmwareBytes(0x400)));
  EXPECT_TRUE(t.receive(RunPacket(Bytes{'W', 'R', 'O', 'N', 'G', '!'}), 0).empty());
  EXPECT_TRUE(t.ispActive());
  EXPECT_EQ(t.runCommands(), 0);
  EXPECT_TRUE(t.receive(Cat(RunPacket(), RunPacket()), 0).empty());
  EXPECT_FALSE(t.ispActive());
  EXPECT_TRUE(t.ranApplication());
  EXPECT_EQ(t.runCommands(), 2);
  // Back in the application, a probe after the delay enters ISP mode again.
  EXPECT_EQ(t.receive(kProbe, 10), kProbe);
  EXPECT_TRUE(t.ispActive());
  EXPECT_FALSE(t.ranApplication());
  t.reset();
  EXPECT_FALSE(t.ispActive());
}

TEST(TargetModel, RunCommandStartsOnlyAnImageWhoseLengthAndChecksumHold) {
  const Bytes good = Stamped(fwtest::BootableFirmwareBytes(0x1000, 4));
  ASSERT_EQ(good.size(), 0x1000u);
  Bytes otherSeed = good;
  const uint32_t stamped = fwtest::Le32(&good[32]);
  const Bytes restamped = Le(stamped ^ firmware::kChecksumSeed ^ 0x1234ABCDu);
  std::copy(restamped.begin(), restamped.end(), otherSeed.begin() + 32);
  Bytes shortLength = good;
  const Bytes thirtyTwo = Le(32);  // not even the header
  std::copy(thirtyTwo.begin(), thirtyTwo.end(), shortLength.begin() + 20);

  struct Case {
    const char* name;
    Bytes image;
    uint32_t skip;     // block left erased
    const char* why;   // part of the reason given; null when the application starts
  };
  const Case cases[] = {
      {"Correct", good, UINT32_MAX, nullptr},
      {"StampedWithAnotherSeed", otherSeed, UINT32_MAX, "checksum"},
      {"ABlockLeftErased", good, 0x980, "checksum"},
      {"TheLastBlockLeftErased", good, 0xF80, "checksum"},
      {"TheHeaderLeftErased", good, 0, "length"},
      {"LengthShorterThanTheHeader", shortLength, UINT32_MAX, "length"},
      // The build leaves the checksum field 0; a file with something else there
      // gets a stamp the boot loader does not accept.
      {"FileWithAChecksumFieldOtherThanZero", Stamped(fwtest::FirmwareBytes(0x1000, 4)), UINT32_MAX, "checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TargetModel t(InIsp());
    WriteImage(t, c.image, c.skip);
    EXPECT_TRUE(t.receive(Cat(RunPacket(), RunPacket()), 0).empty());
    EXPECT_EQ(t.runCommands(), 2);
    if (!c.why) {
      EXPECT_TRUE(t.ranApplication());
      EXPECT_FALSE(t.ispActive());
      EXPECT_EQ(t.refusedRuns(), 0);
      continue;
    }
    EXPECT_FALSE(t.ranApplication());
    EXPECT_TRUE(t.ispActive());
    EXPECT_EQ(t.refusedRuns(), 2);
    EXPECT_NE(t.refusal().find(c.why), std::string::npos) << t.refusal();
    // Still the boot loader: it answers, and a corrected image then starts.
    EXPECT_EQ(t.receive(kProbe, 1), kProbe);
    t.receive(Erase(0, 1024), 1);
    t.receive(Erase(2048, 3072), 1);
    WriteImage(t, good);
    t.receive(RunPacket(), 2);
    EXPECT_TRUE(t.ranApplication());
    EXPECT_FALSE(t.ispActive());
  }
}
