// The window's timers on Qt (see app/core/window_timers.h): two QTimers, and
// the application's event filter that wakes the fast one where Qt delivers
// the events that may give it work, in any event loop (also a message box's
// or a file dialog's): a key, a byte from the port (a socket notifier), a
// click, a queued call. Any other timer's event (the half-second timer, a
// caret's blink) gives a few ticks; paint and layout events give none.
#pragma once
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

#include "app/core/window_timers.h"

namespace app {

class TickTimer : public QObject, public TimerSwitch {
 public:
  static constexpr int kIntervalMs = WindowTimers::kFastIntervalMs;
  static constexpr int kTicksAfterOtherTimer = TickPacer::kTicksAfterOtherTimer;

  // tick runs Timer1's handler; halfSecond (may be empty) the half-second
  // timer's; atRest tells whether the key polls count.
  TickTimer(std::function<void()> tick, std::function<bool()> atRest, int quietTicks, int intervalMs = kIntervalMs,
            std::function<void()> halfSecond = {})
      : timers_(*this, std::move(tick), std::move(halfSecond), std::move(atRest), quietTicks, intervalMs) {
    fast_.setTimerType(Qt::PreciseTimer);
    connect(&fast_, &QTimer::timeout, this, [this] { timers_.fastTimer(); });
    connect(&halfSecond_, &QTimer::timeout, this, [this] { timers_.halfSecondTimer(); });
    qApp->installEventFilter(this);
    timers_.start();
  }
  ~TickTimer() override { qApp->removeEventFilter(this); }
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;

  bool running() const { return fast_.isActive(); }
  int ticks() const { return timers_.fastTicks(); }
  void stop() { timers_.stop(); }

  void startFast(int intervalMs) override { fast_.start(intervalMs); }
  void stopFast() override { fast_.stop(); }
  void startHalfSecond(int intervalMs) override { halfSecond_.start(intervalMs); }
  void stopHalfSecond() override { halfSecond_.stop(); }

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
      case QEvent::ApplicationDeactivate: timers_.wake(); break;
      case QEvent::Timer:
        if (watched != &fast_) timers_.otherTimer();
        break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QTimer fast_;
  QTimer halfSecond_;
  WindowTimers timers_;
};

}  // namespace app
