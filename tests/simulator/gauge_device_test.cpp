#include "gauge_model/gauge_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "sim_test_util.h"

namespace sim {
namespace {

// A line as it reached the PC: its text and the times of its first and last byte.
struct SeenLine {
  std::string text;
  uint32_t firstMs, lastMs;
};

// Drives a device with one tick a millisecond and splits what comes out into lines.
struct Bench {
  platform::FakeClock clock;
  std::string out;
  std::vector<SeenLine> lines;
  std::vector<uint64_t> perMs;
  std::string partial;
  uint32_t partialStart = 0;

  void run(GaugeDevice& dev, uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      clock.advance(1);
      const std::string r = dev.tick(clock.ms);
      perMs.push_back(r.size());
      out += r;
      for (char c : r) {
        if (partial.empty()) partialStart = clock.ms;
        partial += c;
        if (c == '\n') {
          lines.push_back({partial, partialStart, clock.ms});
          partial.clear();
        }
      }
    }
  }
};

LineConfig scriptConfig(uint32_t periodMs) {
  LineConfig cfg;
  cfg.periodMs = periodMs;
  cfg.script = {"1.000BAR", "2.500BAR", "-0.050BAR"};
  return cfg;
}

TEST(GaugeDevice, RangeLineThenReadingsAtThePeriod) {
  GaugeDevice dev(scriptConfig(100));
  Bench b;
  b.clock.ms = 1000;
  dev.powerOn(b.clock.ms);
  b.run(dev, 1050);
  ASSERT_GE(b.lines.size(), 11u);
  EXPECT_EQ(b.lines[0].text, " 400METER\r\n");
  EXPECT_EQ(b.lines[0].firstMs, 1001u);
  const char* expected[] = {"1.000BAR\r\n", "2.500BAR\r\n", "-0.050BAR\r\n"};
  for (std::size_t k = 1; k < b.lines.size(); ++k) {
    EXPECT_EQ(b.lines[k].text, expected[(k - 1) % 3]) << "line " << k;
    // Reading k-1 is due (k * period) after power-on; its first byte is out a slot later.
    EXPECT_EQ(b.lines[k].firstMs, 1000u + 100u * k + 1u) << "line " << k;
  }
  EXPECT_EQ(dev.readingsSent(), 10u);
}

TEST(GaugeDevice, FastPeriodIsHeldToTheLineRate) {
  // Asking for a reading every millisecond: the gauge can only send as fast as
  // its line, and every line still arrives whole and in turn.
  GaugeDevice dev(scriptConfig(1));
  Bench b;
  dev.powerOn(b.clock.ms);
  b.run(dev, 3000);
  uint64_t window = 0, worst = 0;
  for (std::size_t i = 0; i < b.perMs.size(); ++i) {
    window += b.perMs[i];
    if (i >= 1000) window -= b.perMs[i - 1000];
    worst = std::max(worst, window);
  }
  EXPECT_LE(worst, LinePacer::kBytesPerSecond);
  EXPECT_GT(worst, 1500u);  // and it does keep the line busy
  ASSERT_GT(b.lines.size(), 100u);
  const char* expected[] = {"1.000BAR\r\n", "2.500BAR\r\n", "-0.050BAR\r\n"};
  for (std::size_t k = 1; k < b.lines.size(); ++k) ASSERT_EQ(b.lines[k].text, expected[(k - 1) % 3]) << k;
}

TEST(GaugeDevice, PowerOffSilencesAndPowerOnStartsAfresh) {
  GaugeDevice dev(scriptConfig(100));
  Bench b;
  dev.powerOn(b.clock.ms);
  b.run(dev, 203);  // range line, reading 0 and the first bytes of reading 1
  ASSERT_EQ(b.lines.size(), 2u);
  ASSERT_FALSE(b.partial.empty());
  dev.powerOff();
  EXPECT_FALSE(dev.powered());
  const std::size_t before = b.out.size();
  b.run(dev, 2000);
  EXPECT_EQ(b.out.size(), before);  // the cut line is not finished, nothing follows
  EXPECT_EQ(dev.nextWakeMs(), LinePacer::kNever);

  b.partial.clear();
  dev.powerOn(b.clock.ms);
  b.run(dev, 250);
  const auto lines = simtest::crlfLines(b.out.substr(before));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], " 400METER\r\n");
  EXPECT_EQ(lines[1], "1.000BAR\r\n");  // the script starts again
  EXPECT_EQ(lines[2], "2.500BAR\r\n");
}

TEST(GaugeDevice, SentBytesGoOutAfterWhatIsWaiting) {
  GaugeDevice dev(scriptConfig(100));
  Bench b;
  dev.powerOn(b.clock.ms);
  dev.send("Z\x03\xA1\xA2i", b.clock.ms);
  b.run(dev, 20);
  EXPECT_EQ(b.out, " 400METER\r\nZ\x03\xA1\xA2i");
}

// A target that records what reaches it. A byte 'P' takes it into its boot
// loader, a byte 'R' runs the application; it answers each 'P' with "ok".
struct FakeTarget : TargetHook {
  std::string got;
  std::vector<uint64_t> times;
  bool isp = false;
  int powerLosses = 0;
  std::string receive(const std::string& bytes, uint64_t nowMs) override {
    std::string reply;
    for (char c : bytes) {
      got += c;
      times.push_back(nowMs);
      if (c == 'P') {
        isp = true;
        reply += "ok";
      }
      if (c == 'R') isp = false;
    }
    return reply;
  }
  bool ispActive() const override { return isp; }
  void powerLost() override {
    ++powerLosses;
    isp = false;
  }
};

TEST(GaugeDevice, ReceivedBytesReachTheTargetAtTheLineRate) {
  FakeTarget target;
  GaugeDevice dev(scriptConfig(100), &target);
  Bench b;
  b.clock.ms = 1000;
  dev.powerOn(b.clock.ms);
  const std::string sent = "0123456789abcdefg";  // 17 bytes: 9.7 ms on the line
  dev.receive(sent, b.clock.ms);
  b.run(dev, 5);
  EXPECT_LE(target.got.size(), 5u * LinePacer::kBytesPerSecond / 1000);
  EXPECT_FALSE(target.got.empty());
  b.run(dev, 5);
  EXPECT_EQ(target.got, sent);
  EXPECT_EQ(target.times.back(), 1010u);
}

TEST(GaugeDevice, BootLoaderSilencesTheGaugeUntilTheApplicationRuns) {
  FakeTarget target;
  GaugeDevice dev(scriptConfig(100), &target);
  Bench b;
  dev.powerOn(b.clock.ms);
  b.run(dev, 150);  // range line and reading 0
  dev.receive("P", b.clock.ms);
  b.run(dev, 1000);
  EXPECT_TRUE(target.isp);
  EXPECT_FALSE(dev.sendingReadings());
  EXPECT_EQ(b.out, " 400METER\r\n1.000BAR\r\nok");  // only the reply, no readings

  dev.receive("R", b.clock.ms);
  b.run(dev, 250);
  EXPECT_TRUE(dev.sendingReadings());
  EXPECT_EQ(b.out, " 400METER\r\n1.000BAR\r\nok 400METER\r\n1.000BAR\r\n2.500BAR\r\n");
}

TEST(GaugeDevice, PowerLossResetsTheTargetAndDropsItsInput) {
  FakeTarget target;
  GaugeDevice dev(scriptConfig(100), &target);
  Bench b;
  dev.receive("lost while off", b.clock.ms);
  dev.powerOn(b.clock.ms);
  dev.receive("P", b.clock.ms);
  b.run(dev, 10);
  ASSERT_TRUE(target.isp);
  dev.receive("half-way", b.clock.ms);
  b.run(dev, 2);
  dev.powerOff();
  EXPECT_EQ(target.powerLosses, 1);
  b.run(dev, 100);
  EXPECT_EQ(target.got.substr(0, 1), "P");
  EXPECT_LT(target.got.size(), 1u + 8u);  // the rest of the input died with the power
  EXPECT_EQ(target.got.find("lost"), std::string::npos);
}

TEST(GaugeDevice, TargetThatStartsInItsBootLoaderKeepsTheGaugeSilent) {
  FakeTarget target;
  target.isp = true;
  GaugeDevice dev(scriptConfig(100), &target);
  Bench b;
  dev.powerOn(b.clock.ms);
  b.run(dev, 500);
  EXPECT_EQ(b.out, "");
  dev.receive("R", b.clock.ms);
  b.run(dev, 20);
  EXPECT_EQ(b.out, " 400METER\r\n");
}

TEST(GaugeDevice, UnpacedInputReachesTheTargetAtOnce) {
  FakeTarget target;
  GaugeDevice dev(scriptConfig(100), &target);
  dev.setInputPacing(false);
  dev.powerOn(0);
  dev.receive("0123456789P", 0);
  EXPECT_EQ(target.got, "0123456789P");
  Bench b;
  b.run(dev, 20);
  // The range line was on the line first; the reply follows it.
  EXPECT_EQ(b.out, " 400METER\r\nok");
}

TEST(GaugeDevice, WithoutTargetInputIsIgnored) {
  GaugeDevice dev(scriptConfig(100));
  dev.powerOn(0);
  dev.receive(std::string(5000, 'x'), 0);
  EXPECT_EQ(dev.inputQueued(), 0u);
}

}  // namespace
}  // namespace sim
