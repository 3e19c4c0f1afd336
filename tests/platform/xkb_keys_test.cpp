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

}  // namespace
