/*
 * Splits a UTC FILETIME into local calendar fields plus the offset from UTC, and turns such fields
 * back into a SYSTEMTIME. The offset comes from encoding the local fields as if they were UTC and
 * subtracting the real UTC ticks.
 */
#include "platform/win32/local_time.h"

namespace platform::win32 {

namespace {

LONGLONG ticksOf(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<LONGLONG>(u.QuadPart);
}

}  // namespace

// UTC ticks are cut to whole milliseconds before subtracting, because SYSTEMTIME holds nothing
// finer. At one hour ahead, a leftover of 4567 ticks would otherwise turn 3600 seconds into 3599.
// If the zone conversion fails, the fields stay UTC and the offset is 0.
LocalTime LocalTimeAt(const FILETIME& utc) {
  SYSTEMTIME utcFields{}, localFields{};
  ::FileTimeToSystemTime(&utc, &utcFields);
  // The active time zone, with its daylight saving rules.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utcFields, &localFields)) localFields = utcFields;
  FILETIME local{};
  ::SystemTimeToFileTime(&localFields, &local);

  LocalTime t;
  t.year = localFields.wYear;
  t.month = localFields.wMonth;
  t.day = localFields.wDay;
  t.hour = localFields.wHour;
  t.minute = localFields.wMinute;
  t.second = localFields.wSecond;
  t.millisecond = localFields.wMilliseconds;
  // Both FILETIMEs are in 100 ns ticks and share the milliseconds.
  t.utcOffsetSeconds = static_cast<long>((ticksOf(local) - ticksOf(utc) / 10000 * 10000) / 10000000);
  return t;
}

// The UTC offset is not carried over, and wDayOfWeek stays 0.
SYSTEMTIME SystemTimeOf(const LocalTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  st.wMilliseconds = static_cast<WORD>(t.millisecond);
  return st;
}

}  // namespace platform::win32
