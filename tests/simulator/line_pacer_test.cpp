#include "gauge_model/line_pacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/clock.h"

namespace sim {
namespace {

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

// Largest number of bytes released by any run of 1000 consecutive one-ms ticks.
uint64_t worstSecond(const std::vector<uint64_t>& perMs) {
  uint64_t window = 0, worst = 0;
  for (std::size_t i = 0; i < perMs.size(); ++i) {
    window += perMs[i];
    if (i >= 1000) window -= perMs[i - 1000];
    worst = std::max(worst, window);
  }
  return worst;
}

TEST(LinePacer, SaturatedLineNeverExceedsTheLineRate) {
  platform::FakeClock clock;
  clock.ms = 1000;
  LinePacer pacer;
  const std::string sent = pattern(6000);
  pacer.enqueue(sent, clock.ms);
  std::string got;
  std::vector<uint64_t> perMs;
  for (int i = 0; i < 4000; ++i) {
    clock.advance(1);
    const std::string r = pacer.release(clock.ms);
    perMs.push_back(r.size());
    got += r;
  }
  EXPECT_LE(worstSecond(perMs), LinePacer::kBytesPerSecond);
  // Not slower than the line either: every second of the busy stretch is full.
  EXPECT_GE(worstSecond(perMs), LinePacer::kBytesPerSecond - 1);
  uint64_t firstTwoSeconds = 0;
  for (int i = 0; i < 2000; ++i) firstTwoSeconds += perMs[static_cast<std::size_t>(i)];
  EXPECT_EQ(firstTwoSeconds, 2 * LinePacer::kBytesPerSecond);
  EXPECT_EQ(got, sent.substr(0, got.size()));
}

TEST(LinePacer, IrregularCallsStayBehindTheLine) {
  // However the calls fall, the bytes out by any time are at most what the line
  // carries since the bytes were queued; and all of them come out in order.
  std::mt19937 rng(7);
  LinePacer pacer;
  const uint64_t start = 5000;
  const std::string sent = pattern(3000);
  pacer.enqueue(sent, start);
  std::string got;
  uint64_t t = start;
  while (got.size() < sent.size() && t < start + 10000) {
    t += rng() % 40;  // repeated times and long gaps alike
    got += pacer.release(t);
    ASSERT_LE(got.size(), (t - start) * LinePacer::kBytesPerSecond / 1000) << "at " << t;
  }
  EXPECT_EQ(got, sent);
  // 3000 bytes need 3000/1745 s of line time.
  EXPECT_GE(t - start, 1719u);
}

TEST(LinePacer, ByteOnAnIdleLineTakesOneSlot) {
  LinePacer pacer;
  EXPECT_EQ(pacer.nextReleaseMs(), LinePacer::kNever);
  pacer.enqueue("x", 500);
  EXPECT_EQ(pacer.release(500), "");
  EXPECT_EQ(pacer.nextReleaseMs(), 501u);
  EXPECT_EQ(pacer.release(501), "x");
  EXPECT_TRUE(pacer.empty());

  // A line of 11 bytes needs 6.3 ms; a queue that went idle does not give
  // credit for the idle time.
  pacer.enqueue("12.345psi\r\n", 10000);
  EXPECT_EQ(pacer.release(10006), "12.345psi\r");
  EXPECT_EQ(pacer.nextReleaseMs(), 10007u);
  EXPECT_EQ(pacer.release(10007), "\n");
}

TEST(LinePacer, ClearDropsWhatIsWaiting) {
  LinePacer pacer;
  pacer.enqueue(pattern(100), 0);
  EXPECT_EQ(pacer.release(10).size(), 17u);
  pacer.clear();
  EXPECT_TRUE(pacer.empty());
  EXPECT_EQ(pacer.release(1000), "");
  pacer.enqueue("ab", 1000);
  EXPECT_EQ(pacer.release(1002), "ab");
}

}  // namespace
}  // namespace sim
