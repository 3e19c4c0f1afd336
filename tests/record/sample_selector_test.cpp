/*
 * Feeds whole-number readings to a SampleSelector, built from a count and an optional level, and
 * checks which of them offer() accepts. One test compares whole sequences through Stored; the
 * other watches waiting() change around single offers.
 */
#include "tools/recorder/sample_selector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using recorder::SampleSelector;

// Which readings of a sequence are stored, as a string of 0s and 1s.
std::string Stored(SampleSelector s, const std::vector<int32_t>& readings) {
  std::string out;
  for (int32_t r : readings) out += s.offer(r) ? '1' : '0';
  return out;
}

TEST(SampleSelector, StoresTheNthReadingsOrFromTheTrigger) {
  struct Case {
    const char* name;
    // Without a level the first stored reading is the Nth. With one it is the reading that fires,
    // then each Nth after it, even below the level: 10, 2 and 4 in the fourth case.
    uint32_t every;
    std::optional<uint32_t> level;
    std::vector<int32_t> readings;
    const char* stored;
  } cases[] = {
      {"every reading", 1, std::nullopt, {5, -3, 7}, "111"},
      {"the Nth, 2Nth, ... after the start", 3, std::nullopt, {1, 2, 3, 4, 5, 6, 7}, "0010010"},
      {"the level's fraction is dropped: 10.5 psi fires at 10", 1, 10500, {9, 10, 3, 12}, "0111"},
      {"below the level nothing is counted", 2, 10000, {1, 2, 3, 10, 1, 2, 3, 4}, "00010101"},
      {"negative readings never reach a level of 0", 1, 0, {-1, -5, 0, -2}, "0011"},
      {"a level in psi above every reading", 1, 100999, {99, 100, 101}, "011"},
  };
  for (const Case& c : cases) EXPECT_EQ(Stored(SampleSelector(c.every, c.level), c.readings), c.stored) << c.name;
}

TEST(SampleSelector, WaitsOnlyUntilTheTriggerFires) {
  SampleSelector s(1, 5000);
  EXPECT_TRUE(s.waiting());
  EXPECT_FALSE(s.offer(4));
  EXPECT_TRUE(s.waiting());
  EXPECT_TRUE(s.offer(5));
  EXPECT_FALSE(s.waiting());
  EXPECT_FALSE(SampleSelector(1, std::nullopt).waiting());
}

}  // namespace
