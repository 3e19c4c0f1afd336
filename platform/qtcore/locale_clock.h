// The user's locale for the log's date/time header and LabelTime's separator,
// from QtCore alone (QLocale): the window's platform layer uses it, and so
// does qor-record, which must run without a desktop's libraries.
#pragma once
#include <QLocale>
#include <string>

#include "platform/clock.h"

namespace platform {

// System clock with the user's locale for the short date and long time texts.
// Both are written with ASCII digits and without direction marks, whatever
// digits and script the locale writes numbers in.
class QtClock : public SystemClock {
 public:
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
  std::string timeSeparator() override;

  // The short date text in the given locale: its order of day, month and
  // year, its separators and its number of digits (month names where its
  // short format has them), with ASCII digits and no direction marks.
  static std::string shortDateIn(const QLocale& locale, const LocalTime& t);
  // The long time text in the given locale: hours (two digits when the
  // locale's format has them), minutes and seconds with two digits, joined by
  // the locale's time separator, and on a 12-hour clock the locale's AM or PM
  // marker in front of or behind the time, with one blank when the format has
  // one there. Digits are ASCII.
  static std::string longTimeIn(const QLocale& locale, const LocalTime& t);
  // The single character that separates hours, minutes and seconds in the
  // locale's time format; ":" when the format has no such character.
  static std::string timeSeparatorIn(const QLocale& locale);
};

}  // namespace platform
