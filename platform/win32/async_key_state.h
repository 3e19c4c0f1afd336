// The arrow keys read with GetAsyncKeyState: the state of the keyboard as a
// whole, whichever window or control has the focus.
#pragma once
#include "platform/keys.h"

namespace platform {

class AsyncKeyState : public KeyState {
 public:
  KeyReading query(ArrowKey key) override;

  // The reading of one GetAsyncKeyState result: its top bit says the key is
  // down, its low bit that it was pressed since the previous query.
  static KeyReading FromResult(short result);
  // The virtual key code of an arrow key.
  static int VirtualKey(ArrowKey key);
};

}  // namespace platform
