// Platform services on Qt: dialogs, the locale's clock texts, arrow-key state,
// focus moves, the desktop's file opener and the event pump.
#pragma once
#include <QLocale>
#include <QObject>
#include <QTranslator>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "platform/qtcore/locale_clock.h"  // QtClock, the locale's clock texts

namespace platform {

class QtDialogs : public Dialogs {
 public:
  void setParent(QWidget* parent) { parent_ = parent; }
  // Tells whether the interface is Chinese at the moment a dialog opens: Qt's
  // own words in it (Save, Cancel, Look in, OK) then come in Traditional Chinese.
  void setChineseInterface(std::function<bool()> chinese) { chinese_ = std::move(chinese); }
  void showMessage(const std::string& text) override;
  Answer ask(const std::string& text, bool withCancel) override;
  std::optional<std::string> saveFile(const SaveFileOptions& options) override;
  std::optional<std::string> openFile(const std::string& filter) override;

 private:
  QPointer<QWidget> parent_;
  void applyLanguage();

  std::function<bool()> chinese_;
  std::unique_ptr<QTranslator> translator_;
  bool translatorInstalled_ = false;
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
