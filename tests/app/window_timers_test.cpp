// The window's timers without a toolkit: when the fast tick runs and stops,
// and the half-second timer stopped while its handler runs.
#include "app/core/window_timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingSwitch : public app::TimerSwitch {
 public:
  std::vector<std::string> calls;
  bool fast = false, halfSecond = false;
  void startFast(int ms) override {
    calls.push_back("start fast " + std::to_string(ms));
    fast = true;
  }
  void stopFast() override {
    calls.push_back("stop fast");
    fast = false;
  }
  void startHalfSecond(int ms) override {
    calls.push_back("start half " + std::to_string(ms));
    halfSecond = true;
  }
  void stopHalfSecond() override {
    calls.push_back("stop half");
    halfSecond = false;
  }
};

TEST(WindowTimers, TheFastTickSleepsAfterItsQuietTicksWithTheKeysAtRest) {
  RecordingSwitch timers;
  int ticks = 0;
  bool atRest = true;
  app::WindowTimers t(timers, [&] { ++ticks; }, [] {}, [&] { return atRest; }, /*quietTicks=*/3);
  t.start();
  EXPECT_EQ(timers.calls, (std::vector<std::string>{"start half 500", "start fast 10"}));
  while (timers.fast && ticks < 100) t.fastTimer();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(t.fastRunning());

  // A tick already queued when it stopped runs nothing.
  t.fastTimer();
  EXPECT_EQ(ticks, 3);

  // A held key keeps it going past its quiet ticks; it stops at the first tick at rest.
  t.wake();
  ASSERT_TRUE(timers.fast);
  atRest = false;
  for (int i = 0; i < 10; ++i) t.fastTimer();
  EXPECT_TRUE(timers.fast);
  atRest = true;
  t.fastTimer();
  EXPECT_FALSE(timers.fast);
  EXPECT_EQ(t.fastTicks(), 3 + 11);

  // Another timer's event gives a few ticks only.
  ticks = 0;
  t.otherTimer();
  while (timers.fast && ticks < 100) t.fastTimer();
  EXPECT_EQ(ticks, app::TickPacer::kTicksAfterOtherTimer);

  // A wake while it runs does not start it again.
  t.wake();
  timers.calls.clear();
  t.wake();
  EXPECT_TRUE(timers.calls.empty());
}

TEST(WindowTimers, TheHalfSecondTimerIsStoppedWhileItsHandlerRuns) {
  RecordingSwitch timers;
  bool runningInside = true;
  app::WindowTimers t(timers, [] {}, [&] { runningInside = timers.halfSecond; }, nullptr);
  t.start();
  t.halfSecondTimer();
  EXPECT_FALSE(runningInside) << "a message box of the handler must not let it run again inside itself";
  EXPECT_TRUE(timers.halfSecond);
  t.stop();
  EXPECT_FALSE(timers.halfSecond);
  EXPECT_FALSE(timers.fast);
  EXPECT_FALSE(t.fastRunning());
}

TEST(WindowTimers, AfterAStopNothingStartsThemUntilStart) {
  RecordingSwitch timers;
  app::WindowTimers* self = nullptr;
  // The window closes (or the session ends) inside the half-second handler.
  app::WindowTimers t(timers, [] {}, [&] { self->stop(); }, nullptr);
  self = &t;
  t.start();
  t.halfSecondTimer();
  EXPECT_FALSE(timers.halfSecond) << "not started again after its handler stopped the timers";
  t.wake();  // a port's message still on its way
  t.otherTimer();
  EXPECT_FALSE(timers.fast);
  t.start();
  EXPECT_TRUE(timers.halfSecond);
  EXPECT_TRUE(timers.fast);
}

}  // namespace
