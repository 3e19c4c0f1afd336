/*
 * Checks the CSV text of a recording: header, timestamps, elapsed seconds, the split of a stored
 * text into number and unit, and quoting. Most tests compare exact strings from tables of cases.
 * The conversion to UTC is held against the C library instead, and a small reader parses an
 * exported text back into fields, so that a mistake in the quoting cannot hide in a matching
 * expectation.
 */
#include "recording/csv_export.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using platform::LocalTime;
using recording::CsvField;
using recording::CsvHeader;
using recording::CsvRow;
using recording::IsoLocalTime;
using recording::UtcMillis;

// The offset is in seconds, positive east of UTC: +08:00 is 8 * 3600, and -03:30 is -(3 * 3600 +
// 30 * 60).
LocalTime At(int y, int mo, int d, int h, int mi, int s, int ms, long offset) {
  return LocalTime{y, mo, d, h, mi, s, ms, offset};
}

// An RFC 4180 reader written from the RFC, independent of the writer: records
// end at CR LF outside quotes, fields at commas; a quoted field may hold
// commas, CR, LF and doubled quotes. Fails the test on anything malformed.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0;
  // fieldStarted tells an opening quote, which must be a field's first character, from a stray one
  // later in the field.
  bool quoted = false, fieldStarted = false;
  while (i < text.size()) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote has to be tested before the single one, or its first half would close
      // the field. """Bar""" opens, yields a quote, Bar and a quote, then closes.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        i += 2;
      } else if (c == '"') {
        quoted = false;
        ++i;
        EXPECT_TRUE(i == text.size() || text[i] == ',' || text[i] == '\r') << "text after a closing quote at " << i;
      } else {
        field += c;
        ++i;
      }
    } else if (c == '"' && !fieldStarted) {
      quoted = fieldStarted = true;
      ++i;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
      fieldStarted = false;
      ++i;
    } else if (c == '\r') {
      // The function returns a value, so gtest's fatal ASSERT macros cannot be used in it. After a
      // failure the reader goes on, and i may step past the end, which the loop's condition still
      // catches.
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF at " << i;
      record.push_back(field);
      records.push_back(record);
      record.clear();
      field.clear();
      fieldStarted = false;
      i += 2;
    } else {
      EXPECT_NE(c, '\n') << "bare LF at " << i;
      EXPECT_NE(c, '"') << "quote inside an unquoted field at " << i;
      field += c;
      fieldStarted = true;
      ++i;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quoted field";
  // Only a CR LF moves the last field into a record, so text left over here means that the final
  // line end is missing.
  EXPECT_TRUE(record.empty() && field.empty()) << "last record without CR LF";
  return records;
}

TEST(CsvExport, HeaderIsTheFiveColumnsWithCrLf) {
  EXPECT_EQ(CsvHeader(), "sample,time,elapsed_s,pressure,unit\r\n");
}

// The sign belongs to the whole offset: -12600 seconds must print as -03:30, with no second sign
// on the minutes. Short years and milliseconds are padded with zeros, 999 to 0999 and 7 to 007.
TEST(CsvExport, IsoLocalTimeCarriesMillisecondsAndTheOffset) {
  struct Case {
    LocalTime t;
    const char* iso;
  } cases[] = {
      {At(2026, 12, 14, 9, 31, 35, 123, 8 * 3600), "2026-12-14T09:31:35.123+08:00"},
      {At(2026, 1, 2, 0, 0, 0, 0, 0), "2026-01-02T00:00:00.000+00:00"},
      {At(2026, 7, 1, 23, 59, 59, 999, -(3 * 3600 + 30 * 60)), "2026-07-01T23:59:59.999-03:30"},
      {At(2026, 3, 9, 6, 5, 4, 7, 5 * 3600 + 45 * 60), "2026-03-09T06:05:04.007+05:45"},
      {At(999, 3, 9, 6, 5, 4, 7, -10 * 3600), "0999-03-09T06:05:04.007-10:00"},
      // Local mean time offsets have seconds; the minutes are kept.
      {At(1890, 1, 1, 12, 0, 0, 0, 8 * 3600 + 5 * 60 + 43), "1890-01-01T12:00:00.000+08:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsoLocalTime(c.t), c.iso);
}

TEST(CsvExport, UtcMillisAgreesWithTheCLibrary) {
  // timegm is an independent account of the calendar; every offset is
  // subtracted from the local time.
  const LocalTime times[] = {
      At(1970, 1, 1, 0, 0, 0, 0, 0),          At(2000, 2, 29, 12, 0, 0, 500, 3600),
      At(2026, 12, 31, 23, 59, 59, 999, -7200), At(2100, 3, 1, 0, 0, 1, 1, 8 * 3600),
      At(1969, 12, 31, 23, 59, 59, 0, 0),
  };
  for (const LocalTime& t : times) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
#ifdef _WIN32
    const int64_t utc = _mkgmtime64(&tm);
#else
    const int64_t utc = timegm(&tm);
#endif
    // Milliseconds have no place in std::tm and are added after the scaling. Noon with 500 ms at
    // offset 3600 becomes 11:00:00 UTC plus 500. For the 1969 case timegm's -1 is a real time, not
    // an error, and gives -1000.
    const int64_t expected = (utc - t.utcOffsetSeconds) * 1000 + t.millisecond;
    EXPECT_EQ(UtcMillis(t), expected) << IsoLocalTime(t);
  }
}

// The elapsed column is the difference of two UTC times. The row over the year's end is 18 days
// (1555200 s) less 34295.123 s for 09:31:35.123, plus 1.005 s: 1520905.882.
TEST(CsvExport, RowsSplitTheStoredTextAndCountSecondsThroughUtc) {
  const LocalTime first = At(2026, 12, 14, 9, 31, 35, 123, 8 * 3600);
  struct Case {
    std::size_t index;
    LocalTime time;
    const char* text;
    const char* row;
  } cases[] = {
      {0, first, "12.5 Psi", "0,2026-12-14T09:31:35.123+08:00,0.000,12.5,Psi\r\n"},
      {1, At(2026, 12, 14, 9, 31, 35, 223, 8 * 3600), "-0.0 Psi",
       "1,2026-12-14T09:31:35.223+08:00,0.100,-0.0,Psi\r\n"},
      // Over midnight and the year's end.
      {2, At(2027, 1, 1, 0, 0, 1, 5, 8 * 3600), "254.929 Kg/cm2",
       "2,2027-01-01T00:00:01.005+08:00,1520905.882,254.929,Kg/cm2\r\n"},
      // The same instant told with another offset is no time later.
      {3, At(2026, 12, 14, 1, 31, 35, 123, 0), "689.475 Kpa", "3,2026-12-14T01:31:35.123+00:00,0.000,689.475,Kpa\r\n"},
      // A clock set back gives a negative time.
      {4, At(2026, 12, 14, 9, 31, 34, 623, 8 * 3600), "1.0 Bar", "4,2026-12-14T09:31:34.623+08:00,-0.500,1.0,Bar\r\n"},
      // A text without a unit name (a unit code outside 1..5) and an empty one.
      {5, first, "0.0 ", "5,2026-12-14T09:31:35.123+08:00,0.000,0.0,\r\n"},
      {6, first, "", "6,2026-12-14T09:31:35.123+08:00,0.000,,\r\n"},
      // Texts that need quoting keep every character.
      {7, first, "1,5 \"Bar\"", "7,2026-12-14T09:31:35.123+08:00,0.000,\"1,5\",\"\"\"Bar\"\"\"\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvRow(c.index, c.time, first, c.text), c.row) << c.text;
}

TEST(CsvExport, ElapsedTimeIgnoresTheEndOfSummerTime) {
  // 02:59:59.900 summer time (+02:00), then 02:00:00.100 winter time (+01:00):
  // 200 ms later, although the wall clock went back by almost an hour.
  const LocalTime before = At(2026, 10, 25, 2, 59, 59, 900, 2 * 3600);
  // In UTC these are 00:59:59.900 and 01:00:00.100.
  const LocalTime after = At(2026, 10, 25, 2, 0, 0, 100, 3600);
  // The row's own time comes before the recording's first time; swapped, the result would be
  // negative.
  EXPECT_EQ(CsvRow(1, after, before, "1.0 Bar"), "1,2026-10-25T02:00:00.100+01:00,0.200,1.0,Bar\r\n");
}

TEST(CsvExport, AStandardReaderGetsEveryFieldBack) {
  const LocalTime first = At(2026, 12, 14, 9, 31, 35, 123, 8 * 3600);
  // The text is split at its first space, so a unit may hold spaces itself, as in the last case.
  // Without a space the whole text is the number and the unit stays empty.
  struct Case {
    const char* text;
    const char* number;
    const char* unit;
  } cases[] = {
      {"12.5 Psi", "12.5", "Psi"}, {"-0.725 Psi", "-0.725", "Psi"}, {"a,b \"c\"", "a,b", "\"c\""},
      {"x\r\ny z", "x\r\ny", "z"}, {"\"", "\"", ""},            {"壓力 公斤 x", "壓力", "公斤 x"},
  };
  std::string file = CsvHeader();
  std::size_t index = 0;
  // The same time is passed twice, so each row must show 0.000 elapsed.
  for (const Case& c : cases) file += CsvRow(index++, first, first, c.text);

  const auto records = ReadCsv(file);
  // One more than the cases, for the header. This has to be an ASSERT, as the loop below indexes
  // records by case. The CR LF inside the fourth text must not count as a record's end.
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  EXPECT_EQ(records[0], (std::vector<std::string>{"sample", "time", "elapsed_s", "pressure", "unit"}));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(records[i + 1], (std::vector<std::string>{std::to_string(i), "2026-12-14T09:31:35.123+08:00", "0.000",
                                                         cases[i].number, cases[i].unit}))
        << cases[i].text;
  }
}

// A comma, a quote, a CR or an LF each force quotes; a leading space or an empty field does not.
TEST(CsvExport, FieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Kg/cm2", "Kg/cm2"}, {"-0.0", "-0.0"}, {"", ""},           {" lead", " lead"},
      {"a,b", "\"a,b\""},   {"q\"", "\"q\"\"\""}, {"cr\r", "\"cr\r\""}, {"lf\n", "\"lf\n\""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

}  // namespace
