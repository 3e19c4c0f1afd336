// Millisecond clock and local time of day, with the locale's date and time texts.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct LocalTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  // Local time minus UTC at that moment, in seconds (+28800 for UTC+8).
  long utcOffsetSeconds = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary origin; wraps like a 32-bit tick count.
  virtual uint32_t millis() = 0;
  virtual LocalTime now() = 0;
  // The user's short date format, e.g. "2026/12/14".
  virtual std::string shortDate(const LocalTime& t) = 0;
  // The user's long time format, e.g. "14:03:07".
  virtual std::string longTime(const LocalTime& t) = 0;
  // The system time separator (":" in most locales).
  virtual std::string timeSeparator() { return ":"; }
};

// Test clock: time moves only when told to.
class FakeClock : public Clock {
 public:
  uint32_t ms = 0;
  LocalTime local{2026, 12, 14, 14, 3, 7, 250, 8L * 3600};
  uint32_t millis() override { return ms; }
  LocalTime now() override { return local; }
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
  // Moves both the tick count and the local time forward.
  void advance(uint32_t deltaMs);
};

// Steady clock of the process and the C library's local time; texts in ISO-like
// form. The Qt shell supplies a locale-aware one.
class SystemClock : public Clock {
 public:
  uint32_t millis() override;
  LocalTime now() override;
  std::string shortDate(const LocalTime& t) override;
  std::string longTime(const LocalTime& t) override;
};

}  // namespace platform
