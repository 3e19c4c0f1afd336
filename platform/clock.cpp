/*
 * Gives both clocks the same fixed, zero-padded date and time texts, steps the test clock, and
 * reads the real time outside Windows.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace platform {

static std::string ymd(const LocalTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%04d/%02d/%02d", t.year, t.month, t.day);
  return b;
}
static std::string hms(const LocalTime& t) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return b;
}

std::string FakeClock::shortDate(const LocalTime& t) { return ymd(t); }
std::string FakeClock::longTime(const LocalTime& t) { return hms(t); }

void FakeClock::advance(uint32_t deltaMs) {
  ms += deltaMs;
  // Each unit keeps its remainder and carries the quotient upward: from 14:03:07.250, advancing
  // 60000 ms gives total 60250, so 250 ms stay, 67 seconds become 7 with one minute carried, and
  // the time is 14:04:07.250.
  long total = local.millisecond + static_cast<long>(deltaMs);
  local.millisecond = static_cast<int>(total % 1000);
  long secs = local.second + total / 1000;
  local.second = static_cast<int>(secs % 60);
  long mins = local.minute + secs / 60;
  local.minute = static_cast<int>(mins % 60);
  long hours = local.hour + mins / 60;
  local.hour = static_cast<int>(hours % 24);
  local.day += static_cast<int>(hours / 24);  // good enough for tests spanning days
}

#ifndef _WIN32
// Windows: platform/win32/system_clock.cpp.
uint32_t SystemClock::millis() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; unsigned subtraction
  // of two readings still gives the elapsed time across one wrap.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

LocalTime SystemClock::now() {
  using namespace std::chrono;
  auto n = system_clock::now();
  std::time_t tt = system_clock::to_time_t(n);
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  // Taken from the same reading n as the seconds, so the two cannot straddle a second boundary.
  t.millisecond = static_cast<int>(duration_cast<milliseconds>(n.time_since_epoch()).count() % 1000);
  t.utcOffsetSeconds = tm.tm_gmtoff;
  return t;
}
#endif

std::string SystemClock::shortDate(const LocalTime& t) { return ymd(t); }
std::string SystemClock::longTime(const LocalTime& t) { return hms(t); }

}  // namespace platform
