// Timer1 of the window: the fast tick that polls the arrow keys, times out
// packets and pumps the received bytes, every 10 ms (the platform's floor for
// the design's 2 ms).
//
// A tick changes nothing unless a key is held or counted, bytes wait in the
// ring or a packet is being timed out, and each of those starts with an event:
// a key, a byte from the port (a socket notifier), a click, a queued call. So
// the timer stops once it has ticked for `quietTicks` ticks since the last such
// event with its key counters at rest (`atRest`), and the next such event
// starts it again before the event itself is handled. `quietTicks` must cover
// the packet time-out after the last byte and the ring's draining. Any other
// timer's event (the half-second timer, a caret's blink) gives a few ticks, so
// whatever that handler changed is seen by the next tick as before; paint and
// layout events give none. While it runs, the ticks come at the same pace as
// ever: a stopped timer only leaves out ticks that would have done nothing.
#pragma once
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <utility>

namespace app {

class TickTimer : public QObject {
 public:
  static constexpr int kIntervalMs = 10;
  static constexpr int kTicksAfterOtherTimer = 2;

  TickTimer(std::function<void()> tick, std::function<bool()> atRest, int quietTicks,
            int intervalMs = kIntervalMs)
      : tick_(std::move(tick)), atRest_(std::move(atRest)), quietTicks_(quietTicks) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { onTimeout(); });
    qApp->installEventFilter(this);
    wake(quietTicks_);
  }
  ~TickTimer() override { qApp->removeEventFilter(this); }
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  bool running() const { return timer_.isActive(); }
  int ticks() const { return ticks_; }
  void stop() {
    timer_.stop();
    ticksLeft_ = 0;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::SockAct:
      case QEvent::SockClose:
      case QEvent::MetaCall:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::ApplicationActivate:
      case QEvent::ApplicationDeactivate:
        wake(quietTicks_);
        break;
      case QEvent::Timer:
        if (watched != &timer_) wake(kTicksAfterOtherTimer);
        break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void wake(int ticks) {
    ticksLeft_ = std::max(ticksLeft_, ticks);
    if (!timer_.isActive()) timer_.start();
  }
  void onTimeout() {
    ++ticks_;
    tick_();
    if (ticksLeft_ > 0) --ticksLeft_;
    if (ticksLeft_ == 0 && atRest_()) timer_.stop();
  }

  std::function<void()> tick_;
  std::function<bool()> atRest_;
  const int quietTicks_;
  QTimer timer_;
  int ticksLeft_ = 0;
  int ticks_ = 0;
};

}  // namespace app
