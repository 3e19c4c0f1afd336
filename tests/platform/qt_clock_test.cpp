// The locale's short date, long time text and time separator, built from
// QLocale's data: ASCII digits and no direction marks in any locale.
#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QString>

#include "platform/qtcore/locale_clock.h"

namespace {

using platform::LocalTime;
using platform::QtClock;

LocalTime at(int h, int m, int s) { return LocalTime{2026, 12, 14, h, m, s, 0, 0}; }

QString longTime(const QLocale& locale, int h, int m, int s) {
  return QString::fromStdString(QtClock::longTimeIn(locale, at(h, m, s)));
}

// Marks that steer the direction of text (LRM, RLM, ALM, embeddings and
// overrides, isolates): none belongs in the log's header.
bool HasDirectionMark(const QString& text) {
  for (const auto c : text.toUcs4())
    if (c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
      return true;
  return false;
}

QString WithoutDirectionMarks(const QString& text) {
  QString out;
  for (const QChar c : text)
    if (!HasDirectionMark(QString(c))) out += c;
  return out;
}

// A decimal digit other than 0-9 (Arabic-Indic, Persian, Bengali, Myanmar ...).
bool HasOtherDigits(const QString& text) {
  for (const auto c : text.toUcs4())
    if (QChar::digitValue(static_cast<char32_t>(c)) >= 0 && !(c >= u'0' && c <= u'9')) return true;
  return false;
}

// Every locale Qt knows: the date of 2026-12-14 has ASCII digits and no
// direction marks. Where the locale's short format is all numbers, the text
// is that format filled in with ASCII digits (the C locale's) and its own
// separators, direction marks taken out; otherwise (a month's name) the
// numbers in it are still only the day, the month and the year.
TEST(QtClockTest, EveryLocaleWritesTheDateInAsciiDigitsWithoutDirectionMarks) {
  const LocalTime day = at(14, 3, 7);
  const QDate date(2026, 12, 14);
  const QRegularExpression number("[0-9]+");
  const auto locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
  ASSERT_FALSE(locales.isEmpty());
  int numeric = 0;
  for (const QLocale& locale : locales) {
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const QString text = QString::fromStdString(QtClock::shortDateIn(locale, day));
    SCOPED_TRACE(locale.name().toStdString() + " " + format.toStdString() + " -> " + text.toStdString());
    EXPECT_FALSE(HasDirectionMark(text));
    EXPECT_FALSE(HasOtherDigits(text));
    QStringList numbers;
    for (auto it = number.globalMatch(text); it.hasNext();) numbers << it.next().captured();
    for (const QString& n : numbers) EXPECT_TRUE(n == "14" || n == "12" || n == "2026" || n == "26") << n.toStdString();
    EXPECT_TRUE(numbers.contains("14"));
    EXPECT_TRUE(numbers.contains("2026") || numbers.contains("26"));
    if (!format.contains(QRegularExpression("MMM|ddd|[^']*'"))) {
      ++numeric;
      EXPECT_EQ(text, WithoutDirectionMarks(QLocale::c().toString(date, format)));
    }
  }
  EXPECT_GT(numeric, locales.size() / 2);
}

TEST(QtClockTest, DateSpotChecksInLocalesWithTheirOwnDigits) {
  const std::pair<const char*, const char*> rows[] = {
      {"zh_TW", "2026/12/14"}, {"en_US", "12/14/26"},   {"de_DE", "14.12.26"},
      {"ar_EG", "14/12/2026"}, {"fa_IR", "2026/12/14"}, {"bn_BD", "14/12/26"},
      {"my_MM", "14-12-26"},
  };
  for (const auto& [name, expected] : rows) {
    EXPECT_EQ(QtClock::shortDateIn(QLocale(QString::fromLatin1(name)), at(14, 3, 7)), expected) << name;
  }
}

// Every locale Qt knows: the text is the hours, two-digit minutes and seconds
// joined by one separator character, and at most the marker for the half of
// the day with one blank, in front or behind. With a marker the hours count
// 1-12, without one 0-23.
TEST(QtClockTest, EveryLocaleGivesDigitsOneSeparatorAndAtMostTheMarker) {
  struct Time {
    int h, m, s;
  };
  const Time times[] = {{0, 0, 0}, {9, 15, 20}, {12, 0, 0}, {14, 3, 7}, {23, 59, 59}};
  const auto locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
  ASSERT_FALSE(locales.isEmpty());
  for (const QLocale& locale : locales) {
    SCOPED_TRACE(locale.name().toStdString() + " " + locale.timeFormat(QLocale::LongFormat).toStdString());
    const QString sep = QString::fromStdString(QtClock::timeSeparatorIn(locale));
    ASSERT_EQ(sep.size(), 1);
    EXPECT_FALSE(sep[0].isLetterOrNumber() || sep[0].isSpace());
    const QRegularExpression shape("^([0-9]{1,2})" + QRegularExpression::escape(sep) + "([0-9]{2})" +
                                   QRegularExpression::escape(sep) + "([0-9]{2})$");
    int withMarker = 0;
    for (const Time& t : times) {
      QString text = longTime(locale, t.h, t.m, t.s);
      SCOPED_TRACE(text.toStdString());
      EXPECT_FALSE(HasDirectionMark(text));
      const QString marker = (t.h < 12 ? locale.amText() : locale.pmText()).trimmed();
      bool marked = false;
      if (!marker.isEmpty() && text.startsWith(marker)) {
        text.remove(0, marker.size());
        if (text.startsWith(u' ')) text.remove(0, 1);
        marked = true;
      } else if (!marker.isEmpty() && text.endsWith(marker)) {
        text.chop(marker.size());
        if (text.endsWith(u' ')) text.chop(1);
        marked = true;
      }
      withMarker += marked;
      const auto match = shape.match(text);
      ASSERT_TRUE(match.hasMatch());
      const int hour = marked ? (t.h % 12 == 0 ? 12 : t.h % 12) : t.h;
      EXPECT_EQ(match.captured(1).toInt(), hour);
      EXPECT_EQ(match.captured(2).toInt(), t.m);
      EXPECT_EQ(match.captured(3).toInt(), t.s);
    }
    // A locale is on a 12-hour clock at every time of day or at none.
    EXPECT_TRUE(withMarker == 0 || withMarker == static_cast<int>(std::size(times)));
  }
}

TEST(QtClockTest, SpotChecksAtMorningAfternoonMidnightAndNoon) {
  struct Row {
    const char* locale;
    const char* morning;    // 09:15:20
    const char* afternoon;  // 14:03:07
    const char* midnight;   // 00:00:00
    const char* noon;       // 12:00:00
  };
  const Row rows[] = {
      {"zh_TW", "上午9:15:20", "下午2:03:07", "上午12:00:00", "下午12:00:00"},
      {"zh_HK", "上午9:15:20", "下午2:03:07", "上午12:00:00", "下午12:00:00"},
      {"zh_CN", "09:15:20", "14:03:07", "00:00:00", "12:00:00"},
      {"en_US", "9:15:20 AM", "2:03:07 PM", "12:00:00 AM", "12:00:00 PM"},
      {"de_DE", "09:15:20", "14:03:07", "00:00:00", "12:00:00"},
      // "H時mm分ss秒": the separator comes from the short format "H:mm".
      {"ja_JP", "9:15:20", "14:03:07", "0:00:00", "12:00:00"},
      // "AP h시 m분 s초": minutes and seconds still take two digits.
      {"ko_KR", "오전 9:15:20", "오후 2:03:07", "오전 12:00:00", "오후 12:00:00"},
      // "HH 'h' mm 'min' ss 's'": no separator character anywhere, so ':'.
      {"fr_CA", "09:15:20", "14:03:07", "00:00:00", "12:00:00"},
      {"fi_FI", "9.15.20", "14.03.07", "0.00.00", "12.00.00"},
      {"gu_IN", "09:15:20 AM", "02:03:07 PM", "12:00:00 AM", "12:00:00 PM"},
      // "'Klock' H.mm:ss": the separator between minutes and seconds wins.
      {"nds_DE", "9:15:20", "14:03:07", "0:00:00", "12:00:00"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale);
    const QLocale locale(QString::fromLatin1(r.locale));
    EXPECT_EQ(QtClock::longTimeIn(locale, at(9, 15, 20)), r.morning);
    EXPECT_EQ(QtClock::longTimeIn(locale, at(14, 3, 7)), r.afternoon);
    EXPECT_EQ(QtClock::longTimeIn(locale, at(0, 0, 0)), r.midnight);
    EXPECT_EQ(QtClock::longTimeIn(locale, at(12, 0, 0)), r.noon);
  }
}

// The clock the program uses follows the default locale, for the header's
// date and time and for LabelTime's separator alike.
TEST(QtClockTest, ClockFollowsTheDefaultLocale) {
  const QLocale saved;
  QtClock clock;
  QLocale::setDefault(QLocale(QStringLiteral("zh_TW")));
  EXPECT_EQ(clock.shortDate(at(14, 3, 7)), "2026/12/14");
  EXPECT_EQ(clock.longTime(at(14, 3, 7)), "下午2:03:07");
  EXPECT_EQ(clock.timeSeparator(), ":");
  QLocale::setDefault(QLocale(QStringLiteral("fi_FI")));
  EXPECT_EQ(clock.longTime(at(9, 15, 20)), "9.15.20");
  EXPECT_EQ(clock.timeSeparator(), ".");
  // Arabic-Indic digits and right-to-left marks in the locale's own text.
  QLocale::setDefault(QLocale(QStringLiteral("ar_EG")));
  EXPECT_EQ(clock.shortDate(at(15, 31, 57)), "14/12/2026");
  EXPECT_EQ(clock.longTime(at(15, 31, 57)), "3:31:57 \u0645");
  QLocale::setDefault(saved);
}

}  // namespace
