// Lets a long-running handler keep the program alive: timer ticks, received
// bytes and clicks are handled inside processEvents().
#pragma once
#include <functional>

namespace platform {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Handles pending events. If none is pending, sleeps until one arrives or
  // maxWaitMs passes, so a waiting caller does not spin.
  virtual void processEvents(int maxWaitMs) = 0;
};

// Test pump: each call runs the given step (which typically advances a fake
// clock and delivers simulated events).
class FakeEventPump : public EventPump {
 public:
  std::function<void(int)> step;
  int calls = 0;
  void processEvents(int maxWaitMs) override {
    ++calls;
    if (step) step(maxWaitMs);
  }
};

}  // namespace platform
