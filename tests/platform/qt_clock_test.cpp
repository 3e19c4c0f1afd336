// The locale's long time text and time separator, built from QLocale's data.
#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QString>

#include "platform/qt/qt_services.h"

namespace {

using platform::LocalTime;
using platform::QtClock;

LocalTime at(int h, int m, int s) { return LocalTime{2026, 12, 14, h, m, s, 0, 0}; }

QString longTime(const QLocale& locale, int h, int m, int s) {
  return QString::fromStdString(QtClock::longTimeIn(locale, at(h, m, s)));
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
// time and for LabelTime's separator alike.
TEST(QtClockTest, ClockFollowsTheDefaultLocale) {
  const QLocale saved;
  QtClock clock;
  QLocale::setDefault(QLocale(QStringLiteral("zh_TW")));
  EXPECT_EQ(clock.longTime(at(14, 3, 7)), "下午2:03:07");
  EXPECT_EQ(clock.timeSeparator(), ":");
  QLocale::setDefault(QLocale(QStringLiteral("fi_FI")));
  EXPECT_EQ(clock.longTime(at(9, 15, 20)), "9.15.20");
  EXPECT_EQ(clock.timeSeparator(), ".");
  QLocale::setDefault(saved);
}

}  // namespace
