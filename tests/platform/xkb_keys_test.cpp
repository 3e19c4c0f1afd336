#include "platform/qt/xkb_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(EntryKeyForXkbKeycode, KeysAreTakenByTheirPlaceOnTheKeyboard) {
  struct Row {
    uint32_t keycode;
    uint16_t entryKey;
    const char* key;
  };
  const std::vector<Row> rows = {
      {10, 49, "digit row 1 (also ! and the AZERTY &)"},
      {18, 57, "digit row 9"},
      {19, 48, "digit row 0"},
      {60, 190, "point key (also > and the AZERTY :)"},
      {22, 8, "Backspace"},
      {90, 96, "keypad 0"},
      {87, 97, "keypad 1"},
      {89, 99, "keypad 3"},
      {83, 100, "keypad 4"},
      {85, 102, "keypad 6"},
      {79, 103, "keypad 7"},
      {81, 105, "keypad 9"},
      {91, 110, "keypad point"},
      {9, 0, "Escape, just before the digit row"},
      {20, 0, "minus, just after the digit row"},
      {59, 0, "comma"},
      {61, 0, "slash"},
      {82, 0, "keypad minus, between the keypad's digits"},
      {86, 0, "keypad plus"},
      {24, 0, "Q"},
      {0, 0, "no native code"},
      {3, 0, "below the keycode offset"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::EntryKeyForXkbKeycode(row.keycode), row.entryKey) << row.key;
}

// The automation's keys reach the Qt window at the places whose keycodes the
// trigger entry reads: each key the entry takes comes back as itself.
TEST(XkbKeycodeForVirtualKey, EachEntryKeyComesBackThroughItsPlace) {
  std::vector<int> keys = {0x08, 0xBE};
  for (int d = 0; d < 10; ++d) keys.insert(keys.end(), {0x30 + d, 0x60 + d});
  for (int vk : keys) EXPECT_EQ(platform::EntryKeyForXkbKeycode(platform::XkbKeycodeForVirtualKey(vk)), vk) << vk;
  EXPECT_EQ(platform::XkbKeycodeForVirtualKey(0x26), 111u);  // up
  EXPECT_EQ(platform::XkbKeycodeForVirtualKey(0x41), 0u);    // A: not a key the automation names
}

}  // namespace
