// Platform services on Qt: dialogs, the locale's clock texts, arrow-key state,
// focus moves, the desktop's file opener and the event pump.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/keys.h"

namespace platform {

class QtDialogs : public Dialogs {
 public:
  void setParent(QWidget* parent) { parent_ = parent; }
  // Under automation no dialog is shown: a message is written to standard
  // output as "message TEXT" and file dialogs are cancelled.
  void setAutomated(bool automated) { automated_ = automated; }
  void showMessage(const std::string& text) override;
  std::optional<std::string> saveFile(const SaveFileOptions& options) override;
  std::optional<std::string> openFile(const std::string& filter) override;

 private:
  QPointer<QWidget> parent_;
  bool automated_ = false;
};

// System clock with the user's locale for the short date and long time texts.
class QtClock : public SystemClock {
 public:
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
  std::string timeSeparator() override;
};

// Tracks the arrow keys application-wide while the window is active, whichever
// control has the focus.
class QtKeyState : public QObject, public KeyState {
  Q_OBJECT
 public:
  QtKeyState();
  KeyReading query(ArrowKey key) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<bool, 4> down_{};
  std::array<bool, 4> pressed_{};
};

class QtDesktop : public Desktop {
 public:
  void setWindow(QWidget* window) { window_ = window; }
  void focusNextControl() override;
  void openWithDefaultHandler(const std::string& path) override;

 private:
  QPointer<QWidget> window_;
};

// Handles pending events; with none pending, sleeps until one arrives or the
// wait ends.
class QtEventPump : public EventPump {
 public:
  void processEvents(int maxWaitMs) override;
};

}  // namespace platform
