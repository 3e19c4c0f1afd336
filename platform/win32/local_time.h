// Local time of day on Windows, with the UTC offset in force at that moment.
#pragma once
#include <windows.h>

#include "platform/clock.h"

namespace platform::win32 {

// The local time of the UTC moment utc in the system's time zone (with its
// daylight saving rules for that year), and its offset from UTC.
LocalTime LocalTimeAt(const FILETIME& utc);

// The calendar fields of a LocalTime as a SYSTEMTIME (day of week left 0).
SYSTEMTIME SystemTimeOf(const LocalTime& t);

}  // namespace platform::win32
