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

uint32_t XkbKeycodeForVirtualKey(int vk) {
  static const uint32_t kKeypad[10] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81};
  if (vk >= 0x30 && vk <= 0x39) return vk == 0x30 ? 19u : 9u + static_cast<uint32_t>(vk - 0x30);
  if (vk >= 0x60 && vk <= 0x69) return kKeypad[vk - 0x60];
  switch (vk) {
    case 0x26: return 111;  // up
    case 0x28: return 116;  // down
    case 0x25: return 113;  // left
    case 0x27: return 114;  // right
    case 0x09: return 23;   // Tab
    case 0x20: return 65;   // Space
    case 0x08: return 22;   // Backspace
    case 0xBE: return 60;   // the point key
    default: return 0;
  }
}

}  // namespace platform
