// The samples of a run as CSV: RFC 4180, UTF-8 without a byte order mark, CR LF
// line ends, a header row and one row per sample:
//
//   sample,time,elapsed_s,pressure,unit
//   0,2026-12-14T09:31:35.123+08:00,0.000,12.5,Psi
//   1,2026-12-14T09:31:35.223+08:00,0.100,-0.0,Psi
//
// One writer for every place that exports samples (the window's "Save run as
// CSV", qor-record), so the format lives here only. The numbers are the texts
// the run stored, never recomputed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace recording {

// "sample,time,elapsed_s,pressure,unit\r\n"
std::string CsvHeader();

// One row with its CR LF: the sample index (from 0); the local time in ISO 8601
// with milliseconds and the UTC offset (IsoLocalTime); the seconds since
// `first` with three decimals (through UTC, so a change of the UTC offset
// between the two, as at the end of summer time, does not bend it; negative
// when the clock was set back); the number and the unit of the stored text
// ("12.5 Psi" -> 12.5,Psi; "-0.0 Psi" -> -0.0,Psi), exactly as stored. The
// text is split at its first blank; a text without one is all number and an
// empty unit. Fields are quoted where RFC 4180 asks for it.
std::string CsvRow(std::size_t index, const platform::LocalTime& time, const platform::LocalTime& first,
                   std::string_view valueText);

// "2026-12-14T09:31:35.123+08:00". An offset of whole hours and minutes is
// exact; seconds of an offset (historic local mean times) are dropped.
std::string IsoLocalTime(const platform::LocalTime& t);

// The seconds from `first` to `time` with three decimals, as a row's elapsed_s.
std::string ElapsedSeconds(const platform::LocalTime& time, const platform::LocalTime& first);

// Milliseconds since 1970-01-01 00:00 UTC of a local time and its offset.
int64_t UtcMillis(const platform::LocalTime& t);

// A field as RFC 4180 writes it: in double quotes, with its quotes doubled,
// when it holds a comma, a double quote, a CR or an LF; otherwise as it is.
std::string CsvField(std::string_view text);

}  // namespace recording
