/*
 * Shows modal message boxes and file pickers, keeps the state of the four arrow keys, sends a Tab
 * press to the focused control and pumps events with a bounded wait. The dialog calls run
 * applyLanguage() before they build their dialog, so its words are looked up with the right
 * translator in place. Key events flow through an application-wide filter into two arrays, which
 * query() reads and partly clears. The filter is installed on qApp, so the application object must
 * exist before a QtKeyState is made.
 */
#include "platform/qt/qt_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// Acts only when the wanted language differs from the installed state. A removed translator stays
// loaded in translator_, so switching back needs no second load.
void QtDialogs::applyLanguage() {
  const bool chinese = chinese_ && chinese_();
  if (chinese && !translatorInstalled_) {
    if (!translator_) {
      translator_ = std::make_unique<QTranslator>();
      if (!translator_->load(QStringLiteral("qtbase_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Without Qt's translations the dialogs keep Qt's English words.
        translator_.reset();
        // Dropping the callback makes later calls read as not Chinese, so the failed load is not
        // repeated for each dialog until a new callback is set.
        chinese_ = nullptr;
        return;
      }
    }
    translatorInstalled_ = QCoreApplication::installTranslator(translator_.get());
  } else if (!chinese && translatorInstalled_) {
    QCoreApplication::removeTranslator(translator_.get());
    translatorInstalled_ = false;
  }
}

void QtDialogs::showMessage(const std::string& text) {
  applyLanguage();
  QMessageBox box(parent_);
  box.setWindowTitle(QApplication::applicationDisplayName());
  box.setText(QString::fromStdString(text));
  box.setIcon(QMessageBox::NoIcon);
  box.exec();
}

Answer QtDialogs::ask(const std::string& text, bool withCancel) {
  applyLanguage();
  QMessageBox box(parent_);
  box.setWindowTitle(QApplication::applicationDisplayName());
  box.setText(QString::fromStdString(text));
  box.setIcon(QMessageBox::Question);
  box.setStandardButtons(withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                    : QMessageBox::Yes | QMessageBox::No);
  // Escape or closing the box gives the mildest answer on offer: Cancel when there is one,
  // otherwise No.
  box.setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return withCancel ? Answer::Cancel : Answer::No;
  }
}

std::optional<std::string> QtDialogs::saveFile(const SaveFileOptions& o) {
  applyLanguage();
  // Qt's own dialog, so that it looks the same on every desktop: no places
  // bar beside the folder view and no file type row.
  QFileDialog dlg(parent_, QString::fromStdString(o.title));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setDefaultSuffix(QString::fromStdString(o.defaultExtension));
  if (!o.confirmOverwrite) dlg.setOption(QFileDialog::DontConfirmOverwrite);
  if (o.showHidden) dlg.setFilter(dlg.filter() | QDir::Hidden);
  if (!o.initialName.empty()) dlg.selectFile(QString::fromStdString(o.initialName));
  dlg.setSidebarUrls({});
  // These are object names inside Qt's own dialog, so they are found only with the native dialog
  // off. A name that is not found is skipped and that part stays visible.
  for (const char* name : {"sidebar", "fileTypeCombo", "fileTypeLabel"}) {
    if (auto* w = dlg.findChild<QWidget*>(QLatin1String(name))) w->hide();
  }
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return dlg.selectedFiles().first().toStdString();
}

// Takes label and pattern in pairs: "Hex|*.hex;*.txt|All|*.*" becomes "Hex (*.hex *.txt);;All
// (*.*)". A last piece without a partner is dropped. Returns nullopt on cancel.
std::optional<std::string> QtDialogs::openFile(const std::string& filter) {
  // "Hex file|*.hex" -> "Hex file (*.hex)"
  QString f = QString::fromStdString(filter);
  const auto parts = f.split('|');
  QString qtFilter;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (!qtFilter.isEmpty()) qtFilter += ";;";
    qtFilter += parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  }
  applyLanguage();
  const QString name = QFileDialog::getOpenFileName(parent_, QString(), QString(), qtFilter);
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

namespace {
// The index must agree with the numeric values of ArrowKey, since query() casts its key into the
// same arrays.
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
  // Reading consumes the press but not the held state. A tap that starts and ends between two
  // queries thus reads once as pressed and not down.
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
        // Releases made by auto-repeat are ignored, so a held key stays down until it is really
        // let go.
        down_[static_cast<std::size_t>(i)] = false;
      }
    }
  } else if (type == QEvent::ApplicationDeactivate) {
    // The release may go to another application once this one is inactive, which would leave a key
    // stuck down. Presses not yet queried are kept.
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
    // Skips the move when the focus has gone to another window, such as a dialog opened in the
    // meantime.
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
  // A negative wait counts as 0: the timer is then due at once and the call below does not sleep
  // for long.
  bound.start(maxWaitMs < 0 ? 0 : maxWaitMs);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace platform
