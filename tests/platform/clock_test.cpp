/*
 * Steps a fake clock by 250 ms from 23:59:59.900: 900 + 250 = 1150 carries through to 00:00:00.150
 * on the next day.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(FakeClock, AdvanceCarriesIntoSecondsMinutesAndHours) {
  platform::FakeClock c;
  c.local = {2026, 12, 14, 23, 59, 59, 900};
  c.advance(250);
  EXPECT_EQ(c.millis(), 250u);
  EXPECT_EQ(c.local.hour, 0);
  EXPECT_EQ(c.local.minute, 0);
  EXPECT_EQ(c.local.second, 0);
  EXPECT_EQ(c.local.millisecond, 150);
  EXPECT_EQ(c.local.day, 15);
  EXPECT_EQ(c.longTime(c.now()), "00:00:00");
}
