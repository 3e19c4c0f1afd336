// Keyboard state of the arrow keys, polled like the original's asynchronous
// key-state query: whether a key is down now and whether it was pressed since
// the previous query of that key.
#pragma once
#include <array>

namespace platform {

enum class ArrowKey { Up = 0, Down = 1, Left = 2, Right = 3 };

struct KeyReading {
  bool down = false;
  bool pressedSinceLastQuery = false;
  // The original's "result is 0": neither down nor pressed since the last query.
  bool idle() const { return !down && !pressedSinceLastQuery; }
};

class KeyState {
 public:
  virtual ~KeyState() = default;
  virtual KeyReading query(ArrowKey key) = 0;
};

// Press and release keys by hand; a press is remembered until queried.
class FakeKeyState : public KeyState {
 public:
  void press(ArrowKey k) { down_[idx(k)] = true; pressed_[idx(k)] = true; }
  void release(ArrowKey k) { down_[idx(k)] = false; }
  KeyReading query(ArrowKey k) override {
    KeyReading r{down_[idx(k)], pressed_[idx(k)]};
    pressed_[idx(k)] = false;
    return r;
  }

 private:
  static int idx(ArrowKey k) { return static_cast<int>(k); }
  std::array<bool, 4> down_{};
  std::array<bool, 4> pressed_{};
};

}  // namespace platform
