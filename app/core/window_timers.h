// The window's two timers, for both window shells: the fast tick (Timer1,
// every 10 ms while it can do anything, paced by TickPacer) and the
// half-second timer, which is stopped while its handler runs (a message box
// of the port detection must not let it run again inside itself) and started
// again after it. The shell switches its toolkit's timers (TimerSwitch), calls
// wake() wherever its toolkit delivers an event that may give the ticks work
// (input, bytes from the port, a queued call) and otherTimer() for any other
// timer's event.
#pragma once
#include <functional>
#include <utility>

#include "app/core/tick_pacer.h"
#include "link/receiver.h"

namespace app {

class Form;

class TimerSwitch {
 public:
  virtual ~TimerSwitch() = default;
  virtual void startFast(int intervalMs) = 0;
  virtual void stopFast() = 0;
  virtual void startHalfSecond(int intervalMs) = 0;
  virtual void stopHalfSecond() = 0;
};

// The key polls count nothing: no held zoom or cursor key.
bool KeysAtRest(const Form& form);

class WindowTimers {
 public:
  static constexpr int kFastIntervalMs = 10;  // the platforms' floor for the design's 2 ms
  static constexpr int kHalfSecondMs = 500;
  // After the last event the fast timer goes on for the packet time-out and
  // the draining of a full receive ring, and twice that for good measure.
  static constexpr int kQuietTicks = 2 * link::kPacketTimeoutTicks;
  static_assert(kQuietTicks > link::kPacketTimeoutTicks + static_cast<int>(link::kRingSize / link::kPumpLimit) + 1);

  // fastTick and halfSecond run the form's handlers (and bring the shell's
  // controls up to date); halfSecond may be empty (no half-second timer).
  WindowTimers(TimerSwitch& timers, std::function<void()> fastTick, std::function<void()> halfSecond,
               std::function<bool()> keysAtRest, int quietTicks = kQuietTicks, int fastIntervalMs = kFastIntervalMs)
      : switch_(timers),
        fastTick_(std::move(fastTick)),
        halfSecond_(std::move(halfSecond)),
        keysAtRest_(std::move(keysAtRest)),
        fastIntervalMs_(fastIntervalMs),
        pacer_(quietTicks) {}

  // Both timers start (the fast one for its quiet ticks).
  void start() {
    stopped_ = false;
    if (halfSecond_) switch_.startHalfSecond(kHalfSecondMs);
    wake();
  }
  // Both timers stop until start(): no event or handler starts them again
  // (the session's end, the window closing inside a handler's message box).
  void stop() {
    stopped_ = true;
    switch_.stopFast();
    if (halfSecond_) switch_.stopHalfSecond();
    pacer_.stopped();
  }
  // An event that may give the ticks work.
  void wake() {
    if (!stopped_ && pacer_.wake()) switch_.startFast(fastIntervalMs_);
  }
  // Another timer's event: a few ticks see what its handler changed.
  void otherTimer() {
    if (!stopped_ && pacer_.otherTimer()) switch_.startFast(fastIntervalMs_);
  }
  // The fast timer fired.
  void fastTimer() {
    if (!pacer_.running()) {  // a tick already queued when it stopped
      switch_.stopFast();
      return;
    }
    ++fastTicks_;
    fastTick_();
    if (pacer_.afterTick(!keysAtRest_ || keysAtRest_())) switch_.stopFast();
  }
  // The half-second timer fired.
  void halfSecondTimer() {
    switch_.stopHalfSecond();
    halfSecond_();
    if (!stopped_) switch_.startHalfSecond(kHalfSecondMs);
  }
  bool fastRunning() const { return pacer_.running(); }
  int fastTicks() const { return fastTicks_; }

 private:
  TimerSwitch& switch_;
  std::function<void()> fastTick_;
  std::function<void()> halfSecond_;
  std::function<bool()> keysAtRest_;
  const int fastIntervalMs_;
  TickPacer pacer_;
  int fastTicks_ = 0;
  bool stopped_ = true;  // until start()
};

}  // namespace app
