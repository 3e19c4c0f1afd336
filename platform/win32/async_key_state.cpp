/*
 * Turns an ArrowKey into its virtual key code, asks GetAsyncKeyState for it and splits the
 * returned bits into a KeyReading.
 */
#include "platform/win32/async_key_state.h"

#include <windows.h>

namespace platform {

KeyReading AsyncKeyState::FromResult(short result) {
  // A result of 0x8001 sets both fields, 0x8000 the first alone.
  const auto bits = static_cast<unsigned short>(result);
  return KeyReading{(bits & 0x8000u) != 0, (bits & 0x0001u) != 0};
}

int AsyncKeyState::VirtualKey(ArrowKey key) {
  switch (key) {
    case ArrowKey::Up: return VK_UP;
    case ArrowKey::Down: return VK_DOWN;
    case ArrowKey::Left: return VK_LEFT;
    case ArrowKey::Right: return VK_RIGHT;
  }
  return 0;
}

KeyReading AsyncKeyState::query(ArrowKey key) { return FromResult(::GetAsyncKeyState(VirtualKey(key))); }

}  // namespace platform
