#include "platform/qt/xkb_keys.h"

namespace platform {

uint16_t EntryKeyForXkbKeycode(uint32_t keycode) {
  // Linux input event codes: KEY_1..KEY_9 are 2..10 and KEY_0 is 11; the keypad
  // lies in rows 7 8 9 / 4 5 6 / 1 2 3 / 0 . with the operators between them.
  constexpr uint32_t kOffset = 8;
  constexpr uint32_t kKey1 = 2, kKey0 = 11, kKeyBackspace = 14, kKeyDot = 52;
  struct Keypad {
    uint32_t code;
    uint16_t entryKey;
  };
  static constexpr Keypad kKeypad[] = {{71, 103}, {72, 104}, {73, 105}, {75, 100}, {76, 101}, {77, 102},
                                       {79, 97},  {80, 98},  {81, 99},  {82, 96},  {83, 110}};
  if (keycode < kOffset) return 0;
  const uint32_t code = keycode - kOffset;
  if (code >= kKey1 && code < kKey0) return static_cast<uint16_t>('1' + (code - kKey1));
  if (code == kKey0) return '0';
  if (code == kKeyDot) return 190;
  if (code == kKeyBackspace) return 8;
  for (const Keypad& k : kKeypad) {
    if (k.code == code) return k.entryKey;
  }
  return 0;
}

}  // namespace platform
