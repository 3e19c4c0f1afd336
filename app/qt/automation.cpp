#include "app/qt/automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "app/core/automation_commands.h"
#include "app/core/form.h"
#include "app/qt/main_window.h"
#include "platform/qt/qt_services.h"
#include "recording/recorder.h"

namespace app {

namespace {

// A key as the keyboard sends it: Qt's key, modifiers, text and the XKB
// keycode of its place (the native scan code under X11 and Wayland).
struct KeySpec {
  int key = 0;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  QString text;
  quint32 scanCode = 0;
};

bool keyFor(const std::string& name, KeySpec* k) {
  *k = KeySpec{};
  const std::optional<AutomationKey> key = AutomationKeyNamed(name);
  if (!key) return false;
  k->scanCode = key->xkbKeycode;
  if (key->text) k->text = QString(QChar(key->text));
  if (key->keypad) k->mods = Qt::KeypadModifier;
  // Qt's key for the key's Windows virtual key code.
  const int vk = key->virtualKey;
  if (vk >= 0x30 && vk <= 0x39) {
    k->key = Qt::Key_0 + (vk - 0x30);
  } else if (vk >= 0x60 && vk <= 0x69) {
    k->key = Qt::Key_0 + (vk - 0x60);
  } else {
    switch (vk) {
      case 0x26: k->key = Qt::Key_Up; break;
      case 0x28: k->key = Qt::Key_Down; break;
      case 0x25: k->key = Qt::Key_Left; break;
      case 0x27: k->key = Qt::Key_Right; break;
      case 0x09: k->key = Qt::Key_Tab; break;
      case 0x20: k->key = Qt::Key_Space; break;
      case 0x08: k->key = Qt::Key_Backspace; break;
      case 0xBE: k->key = Qt::Key_Period; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

Automation::Automation(Form& form, MainWindow& window, platform::QtDialogs& dialogs)
    : form_(form), window_(window), dialogs_(dialogs), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { readCommands(); });
}

void Automation::readCommands() {
  char buf[4096];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) {
    notifier_.setEnabled(false);
    return;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  std::size_t eol;
  while ((eol = pending_.find('\n')) != std::string::npos) {
    const std::string line = pending_.substr(0, eol);
    pending_.erase(0, eol + 1);
    const std::string answer = execute(line);
    std::fputs(answer.c_str(), stdout);
    std::fflush(stdout);
  }
}

std::string Automation::dump() {
  ShellView view;
  const QRect frame = window_.frameGeometry();
  view.frameLeft = frame.x();
  view.frameTop = frame.y();
  view.frameWidth = frame.width();
  view.frameHeight = frame.height();
  QWidget* focus = QApplication::focusWidget();
  view.focus = focus ? focus->objectName().toStdString() : std::string();
  return DumpForm(form_, view);
}

std::string Automation::execute(const std::string& line) {
  const AutomationCommand command = ParseAutomationCommand(line);
  const std::string& cmd = command.verb;
  const std::string& name = command.name;
  const std::string& arg = command.arg;
  if (cmd.empty()) return "";
  if (cmd == "dump") return dump();
  if (cmd == "quit") {
    window_.close();
    return "ok\n";
  }
  if (cmd == "grab") {
    const bool saved = window_.grab().save(QString::fromStdString(name), "PNG");
    return saved ? "ok\n" : "error cannot save " + name + "\n";
  }
  if (cmd == "dialogs") {
    // Real message boxes and file dialogs from now on, or none again.
    if (name != "shown" && name != "automated") return "error dialogs shown|automated\n";
    dialogs_.setAutomated(name == "automated");
    return "ok\n";
  }
  if (cmd == "answer-save") {
    // The rest of the line is the path (it may hold blanks).
    if (name.empty()) return "error answer-save needs a path\n";
    dialogs_.answerNextSave(command.fromName);
    return "ok\n";
  }
  if (cmd == "key") {
    KeySpec k;
    if (!keyFor(name, &k)) return "error unknown key " + name + "\n";
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window_;
    if (arg == "press" || arg == "tap" || arg.empty()) {
      QKeyEvent press(QEvent::KeyPress, k.key, k.mods, k.scanCode, 0, 0, k.text);
      QApplication::sendEvent(target, &press);
    }
    auto release = [k, this] {
      QWidget* t = QApplication::focusWidget() ? QApplication::focusWidget() : &window_;
      QKeyEvent ev(QEvent::KeyRelease, k.key, k.mods, k.scanCode, 0, 0, k.text);
      QApplication::sendEvent(t, &ev);
    };
    if (arg == "release") release();
    // A tap is released a few timer ticks later, so the key polls see it down.
    if (arg == "tap" || arg.empty()) QTimer::singleShot(30, this, release);
    return "ok\n";
  }
  QWidget* w = window_.widget(name);
  if (!w) return "error no control " + name + "\n";
  if (cmd == "settext") {
    // The rest of the line, after the name, becomes the control's text.
    form_[name].caption = command.afterName;
    window_.sync();
    return "ok\n";
  }
  if (cmd == "invoke") {
    // Service buttons are hidden; a test reaches their handler through the widget's signal.
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!b) return "error " + name + " is not a button\n";
    QMetaObject::invokeMethod(b, [b] { emit b->clicked(false); }, Qt::QueuedConnection);
    return "ok\n";
  }
  if (cmd == "focus") {
    w->setFocus(Qt::TabFocusReason);
    return "ok\n";
  }
  if (cmd == "click") {
    if (!w->isVisible() || !w->isEnabled()) return "error " + name + " cannot be clicked\n";
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setFocus(Qt::MouseFocusReason);
      b->click();
    } else {
      w->setFocus(Qt::MouseFocusReason);
      const QPointF at(w->width() / 2.0, w->height() / 2.0);
      QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
      QApplication::sendEvent(w, &press);
      QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QApplication::sendEvent(w, &release);
    }
    return "ok\n";
  }
  if (cmd == "dblclick") {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(w, &dbl);
    return "ok\n";
  }
  if (cmd == "select") {
    const int index = std::atoi(arg.c_str());
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
      cb->setCurrentIndex(index);
      emit cb->activated(index);
      return "ok\n";
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      tabs->setCurrentIndex(index);
      return "ok\n";
    }
    return "error " + name + " has no items\n";
  }
  return "error unknown command " + cmd + "\n";
}

}  // namespace app
