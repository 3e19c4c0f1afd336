#include "platform/qt/qt_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace platform {

void QtDialogs::showMessage(const std::string& text) {
  if (automated_) {
    std::string line = text;
    for (auto& ch : line) {
      if (ch == '\n') ch = ' ';
    }
    std::printf("message %s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  QMessageBox box(parent_);
  box.setWindowTitle(QApplication::applicationDisplayName());
  box.setText(QString::fromStdString(text));
  box.setIcon(QMessageBox::NoIcon);
  box.exec();
}

std::optional<std::string> QtDialogs::saveFile(const SaveFileOptions& o) {
  if (automated_) return std::nullopt;
  QFileDialog dlg(parent_, QString::fromStdString(o.title));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setDefaultSuffix(QString::fromStdString(o.defaultExtension));
  if (!o.initialName.empty()) dlg.selectFile(QString::fromStdString(o.initialName));
  QFileDialog::Options opts;
  if (!o.confirmOverwrite) opts |= QFileDialog::DontConfirmOverwrite;
  dlg.setOptions(opts);
  if (o.showHidden) dlg.setFilter(dlg.filter() | QDir::Hidden);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first().toStdString();
}

std::optional<std::string> QtDialogs::openFile(const std::string& filter) {
  if (automated_) return std::nullopt;
  // "Hex file|*.hex" -> "Hex file (*.hex)"
  QString f = QString::fromStdString(filter);
  const auto parts = f.split('|');
  QString qtFilter;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (!qtFilter.isEmpty()) qtFilter += ";;";
    qtFilter += parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  }
  const QString name = QFileDialog::getOpenFileName(parent_, QString(), QString(), qtFilter);
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::string QtClock::shortDate(const LocalTime& t) {
  return QLocale().toString(QDate(t.year, t.month, t.day), QLocale::ShortFormat).toStdString();
}

std::string QtClock::longTime(const LocalTime& t) {
  // The long format of most locales carries the zone name; the original's
  // long time is hours, minutes and seconds with the locale's separators and
  // day-period marker, so take the format and drop the zone.
  QString fmt = QLocale().timeFormat(QLocale::LongFormat);
  fmt.remove(QLatin1String("t")).remove(QLatin1String("(")).remove(QLatin1String(")"));
  fmt = fmt.trimmed();
  return QLocale().toString(QTime(t.hour, t.minute, t.second), fmt).toStdString();
}

std::string QtClock::timeSeparator() {
  const QString fmt = QLocale().timeFormat(QLocale::ShortFormat);
  for (QChar ch : fmt) {
    if (!ch.isLetter() && !ch.isSpace()) return QString(ch).toStdString();
  }
  return ":";
}

namespace {
int arrowIndex(int key) {
  switch (key) {
    case Qt::Key_Up: return 0;
    case Qt::Key_Down: return 1;
    case Qt::Key_Left: return 2;
    case Qt::Key_Right: return 3;
    default: return -1;
  }
}
}  // namespace

QtKeyState::QtKeyState() { qApp->installEventFilter(this); }

KeyReading QtKeyState::query(ArrowKey key) {
  const auto i = static_cast<std::size_t>(key);
  KeyReading r{down_[i], pressed_[i]};
  pressed_[i] = false;
  return r;
}

bool QtKeyState::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    auto* ke = static_cast<QKeyEvent*>(event);
    const int i = arrowIndex(ke->key());
    // Every key event reaches the filter once per receiver on its way up; take
    // it only at the widget it was sent to.
    if (i >= 0 && watched->isWidgetType() && static_cast<QWidget*>(watched) == QApplication::focusWidget()) {
      if (type == QEvent::KeyPress) {
        down_[static_cast<std::size_t>(i)] = true;
        pressed_[static_cast<std::size_t>(i)] = true;
      } else if (!ke->isAutoRepeat()) {
        down_[static_cast<std::size_t>(i)] = false;
      }
    }
  } else if (type == QEvent::ApplicationDeactivate) {
    down_.fill(false);
  }
  return QObject::eventFilter(watched, event);
}

void QtDesktop::focusNextControl() {
  // Like a Tab key press that reaches the window after the current handler.
  QPointer<QWidget> w = window_;
  QTimer::singleShot(0, [w] {
    if (!w) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == w) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QApplication::sendEvent(focus, &press);
    }
  });
}

void QtDesktop::openWithDefaultHandler(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void QtEventPump::processEvents(int maxWaitMs) {
  // A timer bounds the wait; WaitForMoreEvents sleeps until it or another
  // event arrives.
  QTimer bound;
  bound.setSingleShot(true);
  bound.start(maxWaitMs < 0 ? 0 : maxWaitMs);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace platform
