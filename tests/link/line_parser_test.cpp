#include "link/line_parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "units/units.h"

namespace {

using link::ParsedLine;
using link::ParseLine;
using Kind = ParsedLine::Kind;
using namespace units;

struct ReadingCase {
  std::string line;  // as received, line feed included
  int unit;
  std::string valueText;
  int32_t result;
};

void PrintTo(const ReadingCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.line)) << " in unit " << c.unit;
}

class Readings : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(Readings, GiveTextAndWholePsi) {
  const ReadingCase& c = GetParam();
  const ParsedLine p = ParseLine(c.line, c.unit);
  EXPECT_EQ(p.kind, Kind::Reading);
  EXPECT_EQ(p.valueText, c.valueText);
  EXPECT_EQ(p.result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Readings,
    ::testing::Values(ReadingCase{"12.5psi\n", kPsi, "12.5 Psi", 12}, ReadingCase{"-12.5psi\n", kPsi, "-12.5 Psi", -12},
                      ReadingCase{"12.05psi\n", kPsi, "12.05 Psi", 12},
                      ReadingCase{"-0.050BAR\n", kBar, "-0.05 Bar", 0},
                      ReadingCase{"-0.050BAR\n", kPsi, "-0.725 Psi", 0},
                      ReadingCase{"250.0BAR\n", kBar, "250.0 Bar", 3625},
                      ReadingCase{"250.0BAR\n", kPsi, "3625.943 Psi", 3625},
                      ReadingCase{"250.0BAR\n", kKgCm2, "254.929 Kg/cm2", 3625},
                      ReadingCase{"0.7BAR\n", kMpa, "0.07 Mpa", 10},
                      ReadingCase{"1.234MPa\n", kMpa, "1.234 Mpa", 178},
                      ReadingCase{"100.0psi\n", kKpa, "689.475 Kpa", 99},
                      ReadingCase{"100.0psi\n", kBar, "6.894 Bar", 99},
                      ReadingCase{"12.5kPa\n", kPsi, "0.0 Psi", 0}));

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Readings,
    ::testing::Values(
        // Carriage return before the line feed, and no line end at all.
        ReadingCase{"12.5psi\r\n", kPsi, "12.5 Psi", 12}, ReadingCase{"12.5psi", kPsi, "12.5 Psi", 12},
        // Without a recognised suffix: 0.0 and the display name, still a reading.
        ReadingCase{"12.5\n", kPsi, "0.0 Psi", 0}, ReadingCase{"-12.5\n", kBar, "-0.0 Bar", 0},
        ReadingCase{"7\n", kKpa, "0.0 Kpa", 0},
        // Suffixes are case-sensitive three-letter sequences.
        ReadingCase{"12.5bar\n", kPsi, "0.0 Psi", 0}, ReadingCase{"12.5PSI\n", kPsi, "0.0 Psi", 0},
        ReadingCase{"12.5Mpa\n", kPsi, "0.0 Psi", 0}, ReadingCase{"12.5Kpa\n", kPsi, "0.0 Psi", 0},
        ReadingCase{"12.5 psi\n", kPsi, "12.5 Psi", 12},
        // Fractions: read to thousandths, trailing zeros dropped, one digit kept.
        ReadingCase{"1.2345MPa\n", kMpa, "1.234 Mpa", 178}, ReadingCase{"-0.000psi\n", kPsi, "-0.0 Psi", 0},
        ReadingCase{"3psi\n", kPsi, "3.0 Psi", 3}, ReadingCase{"3.psi\n", kPsi, "3.0 Psi", 3},
        ReadingCase{"0.005psi\n", kPsi, "0.005 Psi", 0}, ReadingCase{"0.25psi\n", kPsi, "0.25 Psi", 0},
        // Digits after a second point are ignored.
        ReadingCase{"1.2.3psi\n", kPsi, "1.2 Psi", 1},
        // Exactly 65535 psi cannot be told from "no reading" and becomes 65534.
        ReadingCase{"65535psi\n", kPsi, "65535.0 Psi", 65534}, ReadingCase{"-65535psi\n", kPsi, "-65535.0 Psi", -65535},
        ReadingCase{"65535.999psi\n", kPsi, "65535.999 Psi", 65534},
        ReadingCase{"65536psi\n", kPsi, "65536.0 Psi", 65536},
        // The last suffix found counts.
        ReadingCase{"12psiBAR\n", kPsi, "174.045 Psi", 174},
        // The number ends at the suffix: the 2 of Kg/cm2 is no digit of it.
        ReadingCase{"12.5Kg/cm2\n", kKgCm2, "12.5 Kg/cm2", 177}, ReadingCase{"12psi3\n", kPsi, "12.0 Psi", 12},
        ReadingCase{"12psi.5\n", kPsi, "12.0 Psi", 12},
        // Only positions 0 to 39 are read (the suffix may look two further).
        ReadingCase{"12.5" + std::string(35, ' ') + "psi\n", kPsi, "12.5 Psi", 12},
        ReadingCase{"12.5" + std::string(36, ' ') + "psi\n", kPsi, "0.0 Psi", 0},
        // The scan stops at the line feed.
        ReadingCase{"12.5\npsi", kPsi, "0.0 Psi", 0}));

// Readings that do not fit the 32-bit scale keep their true value.
INSTANTIATE_TEST_SUITE_P(
    LargeReadings, Readings,
    ::testing::Values(ReadingCase{"400.000BAR\n", kPsi, "5801.509 Psi", 5801},
                      ReadingCase{"400.000BAR\n", kKpa, "40000.0 Kpa", 5801},
                      ReadingCase{"-400.0BAR\n", kPsi, "-5801.509 Psi", -5801},
                      ReadingCase{"5000000.0psi\n", kPsi, "5000000.0 Psi", 5000000},
                      ReadingCase{"65535psi\n", kKpa, "451847.919 Kpa", 65534},
                      // 38 nines saturate instead of wrapping; the result stays in int32.
                      ReadingCase{std::string(38, '9') + "psi\n", kPsi, "18446744073709.551 Psi", INT32_MAX},
                      ReadingCase{"-" + std::string(38, '9') + "psi\n", kPsi, "-18446744073709.551 Psi", -INT32_MAX},
                      ReadingCase{"3000000000psi\n", kPsi, "3000000000.0 Psi", INT32_MAX}));

TEST(ParseLine, RejectedLinesCarryNothing) {
  for (const std::string line : {"----\n", "--\n", "1) x\n", "9)\n", "\n", "\r\n", "", "+12.5psi\n", ".5psi\n",
                                 "psi\n", "Z\x03\xA1\xA2i\n", " 12.5psi\n", " 400 MEXER\n"}) {
    const ParsedLine p = ParseLine(line, kPsi);
    EXPECT_EQ(p.kind, Kind::Rejected) << '"' << line << '"';
    EXPECT_EQ(p.result, link::kNoReading);
    EXPECT_EQ(p.valueText, "");
  }
}

TEST(ParseLine, ASingleDashAndADigitWithoutParenthesisAreReadings) {
  EXPECT_EQ(ParseLine("-\n", kPsi).kind, Kind::Reading);
  EXPECT_EQ(ParseLine("-1psi\n", kPsi).result, -1);
  EXPECT_EQ(ParseLine("1(psi\n", kPsi).result, 1);
}

struct RangeCase {
  std::string line;
  int32_t rangeBar;
};

class RangeLines : public ::testing::TestWithParam<RangeCase> {};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.line); }

TEST_P(RangeLines, ReportTheRange) {
  const ParsedLine p = ParseLine(GetParam().line, kMpa);
  EXPECT_EQ(p.kind, Kind::Range) << GetParam().line;
  EXPECT_EQ(p.rangeBar, GetParam().rangeBar);
  EXPECT_EQ(p.result, link::kNoReading);
  EXPECT_EQ(p.valueText, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeLines,
    ::testing::Values(RangeCase{" 400METER\n", 400}, RangeCase{" 400METER\r\n", 400}, RangeCase{" 35 METER\n", 35},
                      // Digits count wherever they stand.
                      RangeCase{" METER 10\n", 10}, RangeCase{" 4 0 0 MET\n", 400}, RangeCase{" METER1.5bar\n", 15},
                      RangeCase{" METER\n", 0},
                      // Only positions 0 to 39 are read.
                      RangeCase{" MET" + std::string(35, ' ') + "57\n", 5},
                      RangeCase{" 7" + std::string(36, ' ') + "MET\n", 7},
                      // Too many digits saturate.
                      RangeCase{" 99999999999999999999999999999999999MET\n", INT32_MAX},
                      RangeCase{" 2147483647METER\n", INT32_MAX}, RangeCase{" 2147483648METER\n", INT32_MAX}));

TEST(ParseLine, RangeMarkMustBeInTheScannedPart) {
  EXPECT_EQ(ParseLine(" 7" + std::string(38, ' ') + "MET\n", kPsi).kind, Kind::Rejected);
  EXPECT_EQ(ParseLine(" 400\nMETER", kPsi).kind, Kind::Rejected);  // the scan stops at the line feed
}

TEST(ParseLine, RangeFeedsTheUnitRoutines) {
  const ParsedLine p = ParseLine(" 400METER\n", kMpa);
  ASSERT_EQ(p.kind, Kind::Range);
  EXPECT_EQ(FullScalePsi(p.rangeBar), 6381);
  EXPECT_EQ(FormatMaxRange(p.rangeBar, kMpa), "40.0 Mpa");
}

}  // namespace
