#include "app/qt/automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTimer>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

#include "app/core/form.h"
#include "app/qt/main_window.h"
#include "platform/qt/qt_services.h"
#include "recording/recorder.h"

namespace app {

namespace {

std::string escape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '\n') out += "\\n";
    else if (ch == '\\') out += "\\\\";
    else if (ch == '|') out += "\\p";
    else out += ch;
  }
  return out;
}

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
  static const std::map<std::string, std::pair<int, quint32>> kNamed = {
      {"up", {Qt::Key_Up, 111}},    {"down", {Qt::Key_Down, 116}},           {"left", {Qt::Key_Left, 113}},
      {"right", {Qt::Key_Right, 114}}, {"tab", {Qt::Key_Tab, 23}},           {"space", {Qt::Key_Space, 65}},
      {"backspace", {Qt::Key_Backspace, 22}}};
  static const quint32 kKeypad[10] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81};
  if (auto it = kNamed.find(name); it != kNamed.end()) {
    k->key = it->second.first;
    k->scanCode = it->second.second;
    if (name == "space") k->text = " ";
  } else if (name == "period") {
    k->key = Qt::Key_Period;
    k->text = ".";
    k->scanCode = 60;
  } else if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    k->key = Qt::Key_0 + (name[0] - '0');
    k->text = QString(QChar(name[0]));
    k->scanCode = name[0] == '0' ? 19 : 9 + static_cast<quint32>(name[0] - '0');
  } else if (name.size() == 3 && name.rfind("kp", 0) == 0 && name[2] >= '0' && name[2] <= '9') {
    k->key = Qt::Key_0 + (name[2] - '0');
    k->mods = Qt::KeypadModifier;
    k->text = QString(QChar(name[2]));
    k->scanCode = kKeypad[name[2] - '0'];
  } else {
    return false;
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
  std::ostringstream out;
  for (const auto& c : form_.controls().all()) {
    out << "ctl " << c.name << '|' << c.visible << '|' << c.enabled << '|' << c.left << '|' << c.top << '|'
        << c.itemIndex << '|' << c.checked << '|' << escape(c.caption) << '\n';
  }
  const auto& w = form_.window();
  const QRect frame = window_.frameGeometry();
  out << "window " << w.left << ' ' << w.top << ' ' << w.width << ' ' << w.height << '\n';
  out << "frame " << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height() << '\n';
  const auto& run = form_.runState();
  out << "state valueText|" << escape(form_.valueText()) << '\n';
  out << "state uiLanguage|" << int(form_.uiLanguage()) << '\n';
  out << "state portOpen|" << form_.portOpenFlag() << '\n';
  out << "state zoom|" << form_.zoomFactor() << '\n';
  out << "state zoomKeyTicks|" << form_.zoomKeyTicks() << '\n';
  out << "state leftKeyTicks|" << form_.leftKeyTicks() << '\n';
  out << "state rightKeyTicks|" << form_.rightKeyTicks() << '\n';
  out << "state recording|" << run.recording << '\n';
  out << "state sampleCount|" << run.sampleCount << '\n';
  out << "state lastRunSamples|" << run.lastRunSamples << '\n';
  out << "state exportable|" << form_.runExportable() << '\n';
  out << "state logFile|" << escape(form_.logFileName()) << '\n';
  // The samples of the run in progress, or else of the last run.
  const int32_t shown = run.sampleCount > 0 ? run.sampleCount : run.lastRunSamples;
  for (int32_t i = 0; i < shown && i < static_cast<int32_t>(form_.sampleTexts().size()); ++i) {
    out << "sample " << escape(form_.sampleTexts()[static_cast<std::size_t>(i)]) << '\n';
  }
  QWidget* focus = QApplication::focusWidget();
  out << "focus " << (focus ? focus->objectName().toStdString() : std::string()) << '\n';
  out << "end\n";
  return out.str();
}

std::string Automation::execute(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, name, arg;
  in >> cmd >> name >> arg;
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
  if (cmd == "answer-save") {
    // The rest of the line is the path (it may hold blanks).
    const std::size_t at = line.find(name, line.find(cmd) + cmd.size());
    if (name.empty() || at == std::string::npos) return "error answer-save needs a path\n";
    dialogs_.answerNextSave(line.substr(at));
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
    const std::size_t at = line.find(name) + name.size();
    form_[name].caption = at < line.size() ? line.substr(at + 1) : std::string();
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
