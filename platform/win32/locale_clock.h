// The system clock with the user's Windows locale for the log header's date
// and time and the chart's time labels.
#pragma once
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

class Win32LocaleClock : public SystemClock {
 public:
  // localeName: a Windows locale name such as L"zh-TW"; empty for the user's.
  explicit Win32LocaleClock(std::wstring localeName = {});

  // The locale's short date (GetDateFormatEx, DATE_SHORTDATE).
  std::string shortDate(const LocalTime& t) override;
  // The locale's long time (GetTimeFormatEx with the locale's time format),
  // with its AM/PM marker where the locale puts it.
  std::string longTime(const LocalTime& t) override;
  // The locale's time separator; ":" when it has none.
  std::string timeSeparator() override;

  // A locale text as UTF-8 with every decimal digit in ASCII and without the
  // invisible bidirectional marks some locales put between the fields.
  static std::string PlainText(std::wstring_view text);

 private:
  const wchar_t* locale() const;
  std::wstring localeName_;
};

}  // namespace platform
