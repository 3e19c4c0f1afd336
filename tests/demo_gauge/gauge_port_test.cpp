#include "gauge_model/gauge_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gauge_model/demo_gauge.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace sim {
namespace {

constexpr char kDemoPath[] = "demo gauge";

// The lines a port hands to onReceive, with the time their last byte came.
struct Received {
  std::vector<std::string> lines;
  std::vector<uint32_t> atMs;
  std::string partial;
  std::string all;

  void attach(platform::SerialPort& port, platform::FakeClock& clock) {
    port.onReceive = [this, &clock](const uint8_t* d, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(d[i]);
        all += c;
        partial += c;
        if (c == '\n') {
          lines.push_back(partial);
          atMs.push_back(clock.ms);
          partial.clear();
        }
      }
    };
  }
};

// Pumps the port once a millisecond.
void RunEveryMs(GaugeSerialPort& port, platform::FakeClock& clock, uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) {
    clock.advance(1);
    port.pump();
  }
}

TEST(GaugeSerialPort, SendsTheRangeLineThenReadingsAtTheDemoRate) {
  platform::FakeClock clock;
  clock.ms = 0xFFFFFF00u;  // the tick count wraps during the test
  GaugeSerialPort port(DemoGaugeLines(), clock, kDemoPath);
  Received rx;
  rx.attach(port, clock);

  EXPECT_EQ(port.msUntilWork(), -1) << "closed: nothing to do";
  ASSERT_TRUE(port.start(kDemoPath, nullptr));
  EXPECT_TRUE(port.isOpen());
  const uint32_t opened = clock.ms;
  RunEveryMs(port, clock, GaugeSerialPort::kPowerOnDelayMs - 1);
  EXPECT_TRUE(rx.all.empty()) << "the gauge is switched on a moment after the port opens";

  RunEveryMs(port, clock, 1200);
  // Sine of 120 bar around 150 bar over a minute, one reading every 250 ms.
  const std::vector<std::string> expected = {" 400METER\r\n", "150.000BAR\r\n", "153.141BAR\r\n", "156.280BAR\r\n",
                                             "159.415BAR\r\n"};
  ASSERT_GE(rx.lines.size(), expected.size()) << rx.all;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rx.lines[i], expected[i]) << "line " << i;
  // The range line right after power-on, the readings a period apart, each
  // within the few milliseconds 19200 baud needs for its bytes.
  EXPECT_LE(static_cast<uint32_t>(rx.atMs[0] - opened), GaugeSerialPort::kPowerOnDelayMs + 10);
  for (std::size_t i = 2; i < expected.size(); ++i) {
    const uint32_t gap = rx.atMs[i] - rx.atMs[i - 1];
    EXPECT_GE(gap, 245u) << "reading " << i;
    EXPECT_LE(gap, 255u) << "reading " << i;
  }
}

TEST(GaugeSerialPort, ClosingSwitchesTheGaugeOffAndReopeningStartsItAfresh) {
  platform::FakeClock clock;
  GaugeSerialPort port(DemoGaugeLines(), clock, kDemoPath);
  Received rx;
  rx.attach(port, clock);
  ASSERT_TRUE(port.start(kDemoPath, nullptr));
  RunEveryMs(port, clock, 1000);
  ASSERT_GE(rx.lines.size(), 3u);

  port.stop();
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.msUntilWork(), -1);
  const std::size_t before = rx.all.size();
  RunEveryMs(port, clock, 2000);
  EXPECT_EQ(rx.all.size(), before) << "nothing arrives on a closed port";

  rx.lines.clear();
  ASSERT_TRUE(port.start(kDemoPath, nullptr));
  RunEveryMs(port, clock, 500);
  ASSERT_GE(rx.lines.size(), 2u);
  EXPECT_EQ(rx.lines[0], " 400METER\r\n");
  EXPECT_EQ(rx.lines[1], "150.000BAR\r\n");
}

TEST(GaugeSerialPort, RefusesAnyOtherName) {
  platform::FakeClock clock;
  GaugeSerialPort port(DemoGaugeLines(), clock, kDemoPath);
  std::string error;
  EXPECT_FALSE(port.start("COM3", &error));
  EXPECT_FALSE(port.isOpen());
  EXPECT_NE(error.find("COM3"), std::string::npos) << error;
}

// The window pumps only when msUntilWork() says, on a timer that fires no
// sooner than 10 ms and often late: it must get the same bytes, none lost or
// held back past their time.
TEST(GaugeSerialPort, PumpingWhenDueGivesTheSameBytesAsPumpingEveryMillisecond) {
  platform::FakeClock eager, lazy;
  GaugeSerialPort a(DemoGaugeLines(), eager, kDemoPath), b(DemoGaugeLines(), lazy, kDemoPath);
  Received ra, rb;
  ra.attach(a, eager);
  rb.attach(b, lazy);
  int startedCalls = 0;
  b.onStarted = [&] { ++startedCalls; };
  ASSERT_TRUE(a.start(kDemoPath, nullptr));
  ASSERT_TRUE(b.start(kDemoPath, nullptr));
  EXPECT_EQ(startedCalls, 1);
  RunEveryMs(a, eager, 3000);

  const uint32_t lateness[] = {0, 3, 17, 1};
  int pumps = 0;
  while (lazy.ms < 3000) {
    const int64_t wait = b.msUntilWork();
    ASSERT_GE(wait, 0) << "an open port always has a next time";
    ASSERT_LE(wait, 250) << "never later than the next reading";
    const uint32_t step = std::max<uint32_t>(static_cast<uint32_t>(wait), 10) + lateness[pumps++ % 4];
    lazy.advance(std::min<uint32_t>(step, 3000 - lazy.ms));
    b.pump();
  }
  EXPECT_EQ(rb.all, ra.all);
  EXPECT_GE(ra.lines.size(), 12u);
  // Sleeping between readings: far fewer wake-ups than milliseconds.
  EXPECT_LT(pumps, 600);
}

TEST(GaugeOrSystemPort, TheGaugesNameOpensTheGaugeAnyOtherTheSystemsPort) {
  platform::FakeClock clock;
  GaugeSerialPort gauge(DemoGaugeLines(), clock, kDemoPath);
  platform::FakeSerialPort system;
  GaugeOrSystemPort port(gauge, system);
  Received rx;
  rx.attach(port, clock);
  int gone = 0;
  port.onGone = [&] { ++gone; };

  ASSERT_TRUE(port.start(kDemoPath, nullptr));
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(system.starts, 0);
  RunEveryMs(gauge, clock, 300);
  ASSERT_EQ(rx.lines.size(), 1u);
  EXPECT_EQ(rx.lines[0], " 400METER\r\n");

  // The form stops the port before it opens another.
  port.stop();
  ASSERT_TRUE(port.start("COM3", nullptr));
  EXPECT_EQ(system.openPath, "COM3");
  EXPECT_FALSE(gauge.isOpen());
  system.receive(std::string("12.5psi\r\n"));
  RunEveryMs(gauge, clock, 1000);  // a closed gauge sends nothing
  ASSERT_EQ(rx.lines.size(), 2u);
  EXPECT_EQ(rx.lines[1], "12.5psi\r\n");
  // What the system's port says of its faults reaches the form through this one.
  std::vector<std::string> writeFailures;
  port.onWriteFailed = [&](const std::string& detail) { writeFailures.push_back(detail); };
  system.errors.framing = 2;
  system.fault = "ReadFile: gone (Windows error 21)";
  if (system.onWriteFailed) system.onWriteFailed("WriteFile: 0 of 9 bytes sent");
  EXPECT_EQ(writeFailures, std::vector<std::string>{"WriteFile: 0 of 9 bytes sent"});
  EXPECT_EQ(port.lineErrors().framing, 2u);
  if (system.onGone) system.onGone();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(port.faultDetail(), "ReadFile: gone (Windows error 21)");

  // Opening the gauge again without a stop in between closes the system's port.
  ASSERT_TRUE(port.start(kDemoPath, nullptr));
  EXPECT_FALSE(system.isOpen());
  system.receive(std::string("99psi\r\n"));
  if (system.onGone) system.onGone();
  EXPECT_EQ(rx.lines.size(), 2u) << "the system's port is not the one in use";
  EXPECT_EQ(gone, 1);

  // A refused open tells why, as the system's port does.
  port.stop();
  system.failNextStart = true;
  system.failure.code = 16;
  system.failure.detail = "busy";
  EXPECT_FALSE(port.start("COM4", nullptr));
  EXPECT_EQ(port.lastOpenFailure().code, 16);
  EXPECT_FALSE(port.isOpen());
}

}  // namespace
}  // namespace sim
