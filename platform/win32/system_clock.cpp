// Windows body of SystemClock's tick count and local time.
#include <windows.h>

#include "platform/clock.h"
#include "platform/win32/local_time.h"

namespace platform {

uint32_t SystemClock::millis() {
  static const ULONGLONG frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<ULONGLONG>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  const auto c = static_cast<ULONGLONG>(counter.QuadPart);
  // Whole seconds are split off so that the multiplication by 1000 does not overflow on a large
  // counter. With 10,000,000 ticks a second, 25,000,000 gives 2000 + 500 = 2500. The result wraps
  // after about 49.7 days.
  return static_cast<uint32_t>((c / frequency) * 1000 + (c % frequency) * 1000 / frequency);
}

LocalTime SystemClock::now() {
  FILETIME utc;
  ::GetSystemTimeAsFileTime(&utc);
  return win32::LocalTimeAt(utc);
}

}  // namespace platform
