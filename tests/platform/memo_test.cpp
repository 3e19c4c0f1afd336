/*
 * Checks that a memo limited to three lines drops the oldest, while added() still counts all five.
 */
#include "platform/memo.h"

#include <gtest/gtest.h>

TEST(Memo, KeepsOnlyTheNewestLines) {
  platform::Memo m(3);
  for (int i = 1; i <= 5; ++i) m.add(std::to_string(i));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.lines().front(), "3");
  EXPECT_EQ(m.last(), "5");
  EXPECT_EQ(m.added(), 5u);
  m.clear();
  EXPECT_EQ(m.size(), 0u);
}
