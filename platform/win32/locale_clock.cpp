/*
 * Formats dates, times and the time separator for one Windows locale. The formatters convert the
 * LocalTime to a SYSTEMTIME, ask Windows with the name from locale(), and pass the result through
 * PlainText(). When Windows returns no text, dates and times fall back to SystemClock's own and
 * the separator to a colon.
 */
#include "platform/win32/locale_clock.h"

#include <windows.h>

#include "platform/win32/local_time.h"
#include "platform/win32/text.h"

namespace platform {

namespace {

// First code points of the runs of ten decimal digits a date or time text may
// carry in a locale's own script.
constexpr wchar_t kDigitZeros[] = {
    0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6,
    0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0,
    0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0,
    0xAA50, 0xABF0, 0xFF10,
};

bool isBidiMark(wchar_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

Win32LocaleClock::Win32LocaleClock(std::wstring localeName) : localeName_(std::move(localeName)) {}

const wchar_t* Win32LocaleClock::locale() const {
  return localeName_.empty() ? LOCALE_NAME_USER_DEFAULT : localeName_.c_str();
}

std::string Win32LocaleClock::PlainText(std::wstring_view text) {
  std::wstring plain;
  plain.reserve(text.size());
  for (wchar_t c : text) {
    if (isBidiMark(c)) continue;
    for (wchar_t zero : kDigitZeros) {
      if (c >= zero && c <= zero + 9) {
        // The offset within the run gives the digit: U+0663 lies 3 above the zero 0x0660 and
        // becomes '3'. ASCII digits match no run and pass through unchanged.
        c = static_cast<wchar_t>(L'0' + (c - zero));
        break;
      }
    }
    plain.push_back(c);
  }
  return win32::Utf8FromWide(plain);
}

std::string Win32LocaleClock::shortDate(const LocalTime& t) {
  const SYSTEMTIME st = win32::SystemTimeOf(t);
  wchar_t buf[128];
  // 0 means failure, which includes a text that does not fit the 128 characters.
  if (::GetDateFormatEx(locale(), DATE_SHORTDATE, &st, nullptr, buf, 128, nullptr) == 0)
    return SystemClock::shortDate(t);
  return PlainText(buf);
}

std::string Win32LocaleClock::longTime(const LocalTime& t) {
  const SYSTEMTIME st = win32::SystemTimeOf(t);
  wchar_t buf[128];
  if (::GetTimeFormatEx(locale(), 0, &st, nullptr, buf, 128) == 0) return SystemClock::longTime(t);
  return PlainText(buf);
}

std::string Win32LocaleClock::timeSeparator() {
  wchar_t buf[16];
  // The count includes the terminating null, so 1 is an empty separator and 0 a failure.
  if (::GetLocaleInfoEx(locale(), LOCALE_STIME, buf, 16) <= 1) return ":";
  return PlainText(buf);
}

}  // namespace platform
