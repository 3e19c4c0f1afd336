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

void QtDialogs::applyLanguage() {
  const bool chinese = chinese_ && chinese_();
  if (chinese && !translatorInstalled_) {
    if (!translator_) {
      translator_ = std::make_unique<QTranslator>();
      if (!translator_->load(QStringLiteral("qtbase_zh_TW"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Without Qt's translations the dialogs keep Qt's English words.
        translator_.reset();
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
  if (automated_) {
    std::string line = text;
    for (auto& ch : line) {
      if (ch == '\n') ch = ' ';
    }
    std::printf("message %s\n", line.c_str());
    std::fflush(stdout);
    return;
  }
  applyLanguage();
  QMessageBox box(parent_);
  box.setWindowTitle(QApplication::applicationDisplayName());
  box.setText(QString::fromStdString(text));
  box.setIcon(QMessageBox::NoIcon);
  box.exec();
}

std::optional<std::string> QtDialogs::saveFile(const SaveFileOptions& o) {
  if (automated_) {
    std::optional<std::string> answer;
    answer.swap(nextSaveAnswer_);
    return answer;
  }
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
  for (const char* name : {"sidebar", "fileTypeCombo", "fileTypeLabel"}) {
    if (auto* w = dlg.findChild<QWidget*>(QLatin1String(name))) w->hide();
  }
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
  applyLanguage();
  const QString name = QFileDialog::getOpenFileName(parent_, QString(), QString(), qtFilter);
  if (name.isEmpty()) return std::nullopt;
  return name.toStdString();
}

std::string QtClock::shortDate(const LocalTime& t) {
  return QLocale().toString(QDate(t.year, t.month, t.day), QLocale::ShortFormat).toStdString();
}

namespace {

// One piece of a Qt time format: a field (a run of one pattern letter; "AP"
// and its case variants, and CLDR's day period "B" that Qt leaves unconverted,
// count as the marker field) or literal text (quoted or not).
struct FormatToken {
  QChar field;  // 'H', 'h', 'm', 's', 'A' (day-period marker), other letters; null for literal text
  int count = 0;
  QString text;  // literal text
};

std::vector<FormatToken> tokenize(const QString& fmt) {
  std::vector<FormatToken> tokens;
  auto literal = [&tokens](const QString& text) {
    if (tokens.empty() || !tokens.back().field.isNull()) tokens.push_back({});
    tokens.back().text += text;
  };
  for (qsizetype i = 0; i < fmt.size();) {
    const QChar c = fmt[i];
    if (c == u'\'') {
      // '' is a quote; otherwise text up to the closing quote, '' inside it a quote.
      if (i + 1 < fmt.size() && fmt[i + 1] == u'\'') {
        literal(QStringLiteral("'"));
        i += 2;
        continue;
      }
      QString text;
      ++i;
      while (i < fmt.size()) {
        if (fmt[i] == u'\'') {
          if (i + 1 < fmt.size() && fmt[i + 1] == u'\'') {
            text += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += fmt[i++];
      }
      literal(text);
    } else if (c.isLetter() && c.unicode() < 128) {
      qsizetype j = i;
      while (j < fmt.size() && fmt[j] == c) ++j;
      FormatToken t;
      t.field = c;
      t.count = static_cast<int>(j - i);
      const char16_t lower = c.toLower().unicode();
      if (lower == u'a' || lower == u'b') {
        t.field = u'A';
        if (lower == u'a' && j < fmt.size() && fmt[j].toLower() == u'p') ++j;
      }
      tokens.push_back(t);
      i = j;
    } else {
      literal(QString(c));
      ++i;
    }
  }
  return tokens;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t findField(const std::vector<FormatToken>& tokens, std::initializer_list<char16_t> letters) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    for (char16_t l : letters) {
      if (tokens[i].field == l) return i;
    }
  }
  return kNone;
}

// The literal text between two fields; null when a field stands between them.
std::optional<QString> gapBetween(const std::vector<FormatToken>& tokens, std::size_t a, std::size_t b) {
  if (a == kNone || b == kNone) return std::nullopt;
  if (a > b) std::swap(a, b);
  QString gap;
  for (std::size_t i = a + 1; i < b; ++i) {
    if (!tokens[i].field.isNull()) return std::nullopt;
    gap += tokens[i].text;
  }
  return gap;
}

// A gap that is one punctuation or symbol character, blanks around it aside.
std::optional<QChar> separatorIn(const std::optional<QString>& gap) {
  if (!gap) return std::nullopt;
  const QString s = gap->trimmed();
  if (s.size() != 1 || !(s[0].isPunct() || s[0].isSymbol())) return std::nullopt;
  return s[0];
}

bool hasBlank(const std::optional<QString>& gap) {
  if (!gap) return false;
  for (QChar c : *gap) {
    if (c.isSpace()) return true;
  }
  return false;
}

QChar separatorOf(const QLocale& locale) {
  // Long formats that spell out a unit after the hour ("'Klock' H.mm:ss",
  // "H-'a' 'horo' 'kaj' m:ss") still keep the plain separator between
  // minutes and seconds, so that gap is asked first.
  const auto lng = tokenize(locale.timeFormat(QLocale::LongFormat));
  const auto shrt = tokenize(locale.timeFormat(QLocale::ShortFormat));
  const std::size_t h = findField(lng, {u'H', u'h'}), m = findField(lng, {u'm'}), s = findField(lng, {u's'});
  for (const auto& gap : {gapBetween(lng, m, s), gapBetween(lng, h, m),
                          gapBetween(shrt, findField(shrt, {u'H', u'h'}), findField(shrt, {u'm'}))}) {
    if (const auto sep = separatorIn(gap)) return *sep;
  }
  return u':';
}

QString twoDigits(int v) { return QString::number(v).rightJustified(2, u'0'); }

}  // namespace

std::string QtClock::longTimeIn(const QLocale& locale, const LocalTime& t) {
  const auto tokens = tokenize(locale.timeFormat(QLocale::LongFormat));
  const std::size_t hour = findField(tokens, {u'H', u'h'});
  const std::size_t second = findField(tokens, {u's'});
  const std::size_t marker = findField(tokens, {u'A'});
  const QString am = locale.amText().trimmed(), pm = locale.pmText().trimmed();
  const bool twelveHour = hour != kNone && marker != kNone && tokens[hour].field == u'h' && !am.isEmpty() &&
                          !pm.isEmpty();
  const bool leadingZero = hour == kNone || tokens[hour].count >= 2;

  int h = t.hour;
  if (twelveHour) h = h % 12 == 0 ? 12 : h % 12;
  const QChar sep = separatorOf(locale);
  QString text = (leadingZero ? twoDigits(h) : QString::number(h)) + sep + twoDigits(t.minute) + sep + twoDigits(t.second);
  if (twelveHour) {
    const QString& mark = t.hour < 12 ? am : pm;
    if (marker < hour) {
      text = mark + (hasBlank(gapBetween(tokens, marker, hour)) ? QStringLiteral(" ") : QString()) + text;
    } else {
      const std::size_t last = second != kNone ? second : hour;
      text += (hasBlank(gapBetween(tokens, last, marker)) ? QStringLiteral(" ") : QString()) + mark;
    }
  }
  return text.toStdString();
}

std::string QtClock::timeSeparatorIn(const QLocale& locale) { return QString(separatorOf(locale)).toStdString(); }

std::string QtClock::longTime(const LocalTime& t) { return longTimeIn(QLocale(), t); }

std::string QtClock::timeSeparator() { return timeSeparatorIn(QLocale()); }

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
