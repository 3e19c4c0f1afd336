// When the fast timer of the window runs. A tick changes nothing unless a key
// is held or counted, bytes wait in the receive ring or a packet is being
// timed out, and each of those starts with an event (a key, a byte from the
// port, a click, a command). So the timer stops once it has ticked for
// `quietTicks` ticks since the last such event with the key counters at rest,
// and the next such event starts it again before the event is handled. Any
// other timer's event gives a few ticks, so whatever its handler changed is
// seen by the next tick. While it runs, the ticks come at the same pace as
// ever: a stopped timer only leaves out ticks that would have done nothing.
#pragma once
#include <algorithm>

namespace app {

class TickPacer {
 public:
  static constexpr int kTicksAfterOtherTimer = 2;

  explicit TickPacer(int quietTicks) : quietTicks_(quietTicks) {}

  // An event that may give the ticks work; true when the timer must be started.
  bool wake() { return wakeFor(quietTicks_); }
  // Another timer fired.
  bool otherTimer() { return wakeFor(kTicksAfterOtherTimer); }
  // After a tick: true when the timer must stop now.
  bool afterTick(bool keysAtRest) {
    if (ticksLeft_ > 0) --ticksLeft_;
    if (ticksLeft_ == 0 && keysAtRest) {
      running_ = false;
      return true;
    }
    return false;
  }
  void stopped() {
    running_ = false;
    ticksLeft_ = 0;
  }
  bool running() const { return running_; }

 private:
  bool wakeFor(int ticks) {
    ticksLeft_ = std::max(ticksLeft_, ticks);
    if (running_) return false;
    running_ = true;
    return true;
  }

  const int quietTicks_;
  int ticksLeft_ = 0;
  bool running_ = false;
};

}  // namespace app
