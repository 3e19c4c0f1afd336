/*
 * Turns recorded samples into CSV text and computes the times that go into it. CsvRow builds a
 * line from an index, two local times and a stored text, taking the time column from IsoLocalTime,
 * the elapsed column from ElapsedSeconds and its quoting from CsvField. Elapsed time goes through
 * UtcMillis, which rests on a day count. The functions share no state and return new strings.
 */
#include "recording/csv_export.h"

#include <cstdio>
#include <cstdlib>

namespace recording {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the shifted year. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080,
  // and the result is 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                   // 0..399
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0..365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // 0..146096
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string CsvHeader() { return "sample,time,elapsed_s,pressure,unit\r\n"; }

int64_t UtcMillis(const platform::LocalTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  const int64_t localSeconds = days * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
  return (localSeconds - t.utcOffsetSeconds) * 1000 + t.millisecond;
}

std::string IsoLocalTime(const platform::LocalTime& t) {
  const long offset = t.utcOffsetSeconds;
  const long magnitude = offset < 0 ? -offset : offset;
  char b[64];
  // The sign is printed apart from the magnitude, because an offset of -1800 divided by 3600 gives
  // 0 hours and would lose it; this way it reads -00:30.
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond, offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return b;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string ElapsedSeconds(const platform::LocalTime& time, const platform::LocalTime& first) {
  const int64_t elapsedMs = UtcMillis(time) - UtcMillis(first);
  // Negating in unsigned arithmetic is defined for every int64_t, the smallest included. -1500 ms
  // gives magnitude 1500 and prints as -1.500.
  const uint64_t magnitude = elapsedMs < 0 ? uint64_t(0) - uint64_t(elapsedMs) : uint64_t(elapsedMs);
  char elapsed[48];
  std::snprintf(elapsed, sizeof elapsed, "%s%llu.%03llu", elapsedMs < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1000), static_cast<unsigned long long>(magnitude % 1000));
  return elapsed;
}

std::string CsvRow(std::size_t index, const platform::LocalTime& time, const platform::LocalTime& first,
                   std::string_view valueText) {
  const std::string elapsed = ElapsedSeconds(time, first);

  const std::size_t blank = valueText.find(' ');
  const std::string_view number = valueText.substr(0, blank);
  // Without a blank, blank + 1 would wrap to 0 and repeat the whole text as the unit, hence the
  // separate case.
  const std::string_view unit = blank == std::string_view::npos ? std::string_view{} : valueText.substr(blank + 1);

  std::string row = std::to_string(index);
  row += ',';
  row += IsoLocalTime(time);
  row += ',';
  row += elapsed;
  row += ',';
  row += CsvField(number);
  row += ',';
  row += CsvField(unit);
  row += "\r\n";
  return row;
}

}  // namespace recording
