/*
 * Turns commands read from standard input into key, mouse and selection events on the window's
 * widgets. A socket notifier calls readCommands(), whose bytes go through the line splitter to the
 * channel, and the channel reaches the window through the shell. Widgets are looked up by control
 * name; apart from hasControl(), isButton() and select(), the methods taking a name need one that
 * exists.
 */
#include "app/qt/automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTimer>
#include <unistd.h>

#include "app/qt/main_window.h"
#include "platform/qt/xkb_keys.h"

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

KeySpec keyFor(const AutomationKey& key) {
  KeySpec k;
  // The window's trigger entry knows a key by this code where native codes are XKB keycodes, and
  // goes by Qt's key when it is 0.
  k.scanCode = platform::XkbKeycodeForVirtualKey(key.virtualKey);
  if (key.text) k.text = QString(QChar(key.text));
  if (key.keypad) k.mods = Qt::KeypadModifier;
  // Qt's key for the key's Windows virtual key code.
  const int vk = key.virtualKey;
  if (vk >= 0x30 && vk <= 0x39) {
    k.key = Qt::Key_0 + (vk - 0x30);
  } else if (vk >= 0x60 && vk <= 0x69) {
    // Keypad digits share Qt's digit keys: 0x35 and 0x65 both give Key_5, and the keypad modifier
    // set above tells them apart.
    k.key = Qt::Key_0 + (vk - 0x60);
  } else {
    switch (vk) {
      case 0x26: k.key = Qt::Key_Up; break;
      case 0x28: k.key = Qt::Key_Down; break;
      case 0x25: k.key = Qt::Key_Left; break;
      case 0x27: k.key = Qt::Key_Right; break;
      case 0x09: k.key = Qt::Key_Tab; break;
      case 0x20: k.key = Qt::Key_Space; break;
      case 0x08: k.key = Qt::Key_Backspace; break;
      case 0xBE: k.key = Qt::Key_Period; break;
      default: break;
    }
  }
  return k;
}

// What the channel asks of the Qt window, through its widgets' events.
class QtAutomationShell final : public AutomationShell {
 public:
  QtAutomationShell(MainWindow& window, QObject* owner) : window_(window), owner_(owner) {}

  ShellView view() override {
    ShellView view;
    const QRect frame = window_.frameGeometry();
    view.frameLeft = frame.x();
    view.frameTop = frame.y();
    view.frameWidth = frame.width();
    view.frameHeight = frame.height();
    QWidget* focus = QApplication::focusWidget();
    view.focus = focus ? focus->objectName().toStdString() : std::string();
    return view;
  }

  void close() override { window_.close(); }

  bool grab(const std::string& path) override { return window_.grab().save(QString::fromStdString(path), "PNG"); }

  void sendKey(const AutomationKey& key, bool release) override {
    const KeySpec k = keyFor(key);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window_;
    QKeyEvent ev(release ? QEvent::KeyRelease : QEvent::KeyPress, k.key, k.mods, k.scanCode, 0, 0, k.text);
    QApplication::sendEvent(target, &ev);
  }

  void releaseLater(const AutomationKey& key) override {
    // The release goes to whatever has the focus when the timer fires, which need not be the
    // widget that got the press.
    QTimer::singleShot(AutomationChannel::kTapMs, owner_, [this, key] { sendKey(key, true); });
  }

  bool hasControl(const std::string& name) override { return widget(name) != nullptr; }

  void sync() override { window_.sync(); }

  bool isButton(const std::string& name) override { return qobject_cast<QAbstractButton*>(widget(name)) != nullptr; }

  void queueClick(const std::string& name) override {
    // Service buttons are hidden; a test reaches their handler through the widget's signal.
    auto* b = qobject_cast<QAbstractButton*>(widget(name));
    // Queued, the handler runs from the event loop after this call has returned, so a message box
    // it opens does not hold up the caller. The name must belong to a button, as isButton() tells.
    QMetaObject::invokeMethod(b, [b] { emit b->clicked(false); }, Qt::QueuedConnection);
  }

  void focus(const std::string& name) override { widget(name)->setFocus(Qt::TabFocusReason); }

  bool clickable(const std::string& name) override {
    QWidget* w = widget(name);
    return w->isVisible() && w->isEnabled();
  }

  void click(const std::string& name) override {
    QWidget* w = widget(name);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      // click() does not move the focus as a mouse press would; moving it first lets the control
      // being left run its exit handler before the click.
      b->setFocus(Qt::MouseFocusReason);
      b->click();
      return;
    }
    w->setFocus(Qt::MouseFocusReason);
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }

  void doubleClick(const std::string& name) override {
    QWidget* w = widget(name);
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(w, &dbl);
  }

  bool select(const std::string& name, int index) override {
    QWidget* w = widget(name);
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
      cb->setCurrentIndex(index);
      // setCurrentIndex() does not emit activated(), the signal the window's handler listens to,
      // so it is emitted here, even when the index was already current.
      emit cb->activated(index);
      return true;
    }
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      // A tab bar emits currentChanged() by itself, but only when the index really changes.
      tabs->setCurrentIndex(index);
      return true;
    }
    return false;
  }

 private:
  QWidget* widget(const std::string& name) const { return window_.widget(name); }

  MainWindow& window_;
  QObject* owner_;  // the tapped keys' timers go with it
};

}  // namespace

// The shell is built before the channel, which is handed a reference to it.
Automation::Automation(Form& form, MainWindow& window, AutomatedDialogs& dialogs)
    : shell_(std::make_unique<QtAutomationShell>(window, this)),
      channel_(form, *shell_, dialogs),
      notifier_(STDIN_FILENO, QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { readCommands(); });
}

Automation::~Automation() = default;

void Automation::readCommands() {
  char buf[4096];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  // 0 is the end of input and a negative value an error. The notifier is switched off because a
  // descriptor at its end stays readable and would fire again and again; the window runs on.
  if (n <= 0) {
    notifier_.setEnabled(false);
    return;
  }
  channel_.answer(lines_.feed(buf, static_cast<std::size_t>(n)));
}

}  // namespace app
