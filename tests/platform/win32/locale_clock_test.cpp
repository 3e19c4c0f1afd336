// The Windows clock: local time with its UTC offset, and the locale's short
// date and long time with ASCII digits and no bidirectional marks.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/win32/locale_clock.h"
#include "recording/csv_export.h"

namespace {

using platform::LocalTime;
using platform::Win32LocaleClock;

const LocalTime kAfternoon{2026, 12, 14, 14, 3, 7, 250, 8 * 3600};

// Locales other than the test program's own (en-US under C.UTF-8): Wine keeps
// the user's locale settings in the prefix's registry, which test programs
// running side by side under other locales rewrite.
TEST(Win32LocaleClock, DateAndTimeFollowTheLocale) {
  struct Case {
    const wchar_t* locale;
    const char* date;
    const char* time;
    const char* separator;
  } cases[] = {
      {L"zh-TW", "2026/12/14", "下午2:03:07", ":"},
      {L"en-PH", "12/14/2026", "2:03:07 PM", ":"},
      {L"ko-KR", "2026. 12. 14.", "PM 2:03:07", ":"},
      {L"de-DE", "14.12.2026", "14:03:07", ":"},
      {L"fi-FI", "14.12.2026", "14.03.07", "."},
      {L"ar-EG", "14/12/2026", "2:03:07 م", ":"},  // right-to-left marks between the date's fields dropped
  };
  for (const Case& c : cases) {
    Win32LocaleClock clock(c.locale);
    EXPECT_EQ(clock.shortDate(kAfternoon), c.date);
    EXPECT_EQ(clock.longTime(kAfternoon), c.time);
    EXPECT_EQ(clock.timeSeparator(), c.separator);
  }
  // Single-digit months and days as the locale writes them.
  EXPECT_EQ(Win32LocaleClock(L"en-PH").shortDate({2027, 1, 5, 9, 4, 5, 0, 0}), "1/5/2027");
  EXPECT_EQ(Win32LocaleClock(L"zh-TW").longTime({2027, 1, 5, 9, 4, 5, 0, 0}), "上午9:04:05");
}

TEST(Win32LocaleClock, EveryLocaleGivesAsciiDigitsAndNoBidiMarks) {
  for (const wchar_t* locale : {L"ar-SA", L"ar-EG", L"fa-IR", L"he-IL", L"bn-BD", L"my-MM", L"hi-IN", L"th-TH",
                                L"ur-PK", L"ps-AF", L"zh-CN", L"ko-KR"}) {
    Win32LocaleClock clock(locale);
    for (const std::string& text : {clock.shortDate(kAfternoon), clock.longTime(kAfternoon)}) {
      int digits = 0;
      for (unsigned char c : text) digits += c >= '0' && c <= '9';
      EXPECT_GE(digits, 4) << text;
      // LRM, RLM (E2 80 8E/8F), the embeddings and isolates (E2 80 AA..AE, E2 81 A6..A9), ALM (D8 9C).
      for (const char* mark : {"\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C", "\xE2\x80\xAB", "\xE2\x81\xA7"})
        EXPECT_EQ(text.find(mark), std::string::npos) << text;
    }
  }
}

TEST(Win32LocaleClock, PlainTextMapsDigitsAndDropsMarks) {
  struct Case {
    const wchar_t* text;
    const char* plain;
  } cases[] = {
      {L"\x0661\x0664\x200F/\x0661\x0662\x200F/\x0662\x0660\x0662\x0666", "14/12/2026"},  // Arabic-Indic
      {L"\x06F1\x06F4\x06F0\x06F5/\x06F0\x06F9/\x06F2\x06F3", "1405/09/23"},              // Persian
      {L"\x09E7\x09EA:\x09E6\x09E9", "14:03"},                                          // Bengali
      {L"\x1041\x1044:\x1040\x1043", "14:03"},                                          // Myanmar
      {L"\xFF12\xFF10\xFF12\xFF16\x5E74", "2026年"},                                     // full-width
      {L"\x200E\x202B" L"2:03\x202C\x2066\x2069\x061C", "2:03"},
      {L"下午2:03:07", "下午2:03:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(Win32LocaleClock::PlainText(c.text), c.plain);
}

// The local time and its offset give back the moment the system reports in UTC
// (ctest runs these tests in Asia/Taipei, UTC+8, so a lost or turned offset
// shows as eight hours).
TEST(Win32SystemClock, LocalTimeAndOffsetGiveTheUtcMoment) {
  platform::SystemClock clock;
  FILETIME before, after;
  ::GetSystemTimeAsFileTime(&before);
  const LocalTime t = clock.now();
  ::GetSystemTimeAsFileTime(&after);
  auto unixMillis = [](const FILETIME& ft) {
    const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000) - int64_t{11644473600000};
  };
  const int64_t utc = recording::UtcMillis(t);
  EXPECT_GE(utc, unixMillis(before) - 1);
  EXPECT_LE(utc, unixMillis(after) + 1);
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = ::GetTimeZoneInformation(&zone);
  const long bias = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  EXPECT_EQ(t.utcOffsetSeconds, -bias * 60L);

}

// The tick count counts milliseconds: over a stretch measured with the
// system's own tick count (16 ms steps) it moves as far.
TEST(Win32SystemClock, TickCountCountsMilliseconds) {
  platform::SystemClock clock;
  const uint32_t m0 = clock.millis();
  const ULONGLONG t0 = ::GetTickCount64();
  ULONGLONG t1 = t0;
  while (t1 - t0 < 100) t1 = ::GetTickCount64();
  const uint32_t m1 = clock.millis();
  const ULONGLONG t2 = ::GetTickCount64();
  EXPECT_GE(m1 - m0 + 32, t1 - t0);
  EXPECT_LE(m1 - m0, t2 - t0 + 32);
}

}  // namespace
