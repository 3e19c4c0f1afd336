// Keys of X11 and Wayland by their place on the keyboard: XKB keycodes (the
// native scan codes Qt reports there: the Linux input event code plus 8).
#pragma once
#include <cstdint>

namespace platform {

// The key code the trigger entry (recording::TriggerEntry::OneShootDataKeyDown)
// takes for a key given as an XKB keycode. The entry's keys are physical keys,
// not characters: the digit row gives 48..57 and the keypad digits 96..105
// whatever Shift, Num Lock or the layout make them type, the key right of the
// comma key (the point on a US keyboard) gives 190, the keypad's point 110,
// Backspace 8. Every other key gives 0.
uint16_t EntryKeyForXkbKeycode(uint32_t keycode);

// The XKB keycode of the place of a key given as a Windows virtual key code
// (the code the window's automation names keys by): arrows, Tab, Space,
// Backspace, the point key, the digit row and the keypad digits; 0 for any
// other key.
uint32_t XkbKeycodeForVirtualKey(int virtualKey);

}  // namespace platform
