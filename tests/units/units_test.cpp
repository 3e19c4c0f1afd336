/*
 * Pins down the pressure unit conversions with exact expected integers, so that a change in a
 * factor, in the rounding or in the order of calculation shows up. Results are cut toward zero,
 * not rounded, values too large for the result type stop at its limit, and unit codes outside 1 to
 * 5 give 0 or an empty text. Readings go in as thousandths of a unit and come out of
 * ConvertReading as millionths. ConvertReading and FormatMaxRange are checked through value
 * tables, each run by one parameterised test body; the other functions have plain tests. No test
 * shares mutable state with another.
 */
#include "units/units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace units;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

TEST(UnitNames, CodesAndNamesMatchBothWays) {
  // The position in this list is the unit code minus 1, so the order matters. Each name is looked
  // up in both directions.
  const char* names[] = {"Bar", "Psi", "Kg/cm2", "Mpa", "Kpa"};
  for (int unit = 1; unit <= 5; ++unit) {
    EXPECT_EQ(UnitName(unit), names[unit - 1]);
    EXPECT_EQ(UnitIndexForName(names[unit - 1]), unit);
  }
  // The codes just outside the valid range and a negative one give an empty name instead of
  // reading past a table.
  EXPECT_EQ(UnitName(0), "");
  EXPECT_EQ(UnitName(6), "");
  EXPECT_EQ(UnitName(-1), "");
}

TEST(UnitNames, MatchIsExactAndCaseSensitive) {
  // Wrong case, a space before or after, an empty text and mere beginnings of a name all count as
  // no match, reported as 0.
  for (const char* text : {"bar", "PSI", "kg/cm2", "MPa", "kPa", "Bar ", " Psi", "", "Ba", "Kg/cm"}) {
    EXPECT_EQ(UnitIndexForName(text), 0) << '"' << text << '"';
  }
}

// One conversion: a reading in thousandths of the source unit and the expected millionths of the
// display unit. For example 1000 thousandths of a bar, 1.000 bar, become 14503773 millionths of a
// psi, 14.503773 psi.
struct ConvertCase {
  int source;
  uint64_t thousandths;
  int display;
  uint64_t millionths;
};

// Needs no members of its own; it gives the value tables below a common name, so that one test
// body runs for all of them.
class ConvertReadingTable : public ::testing::TestWithParam<ConvertCase> {};
// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) {
  *os << c.thousandths << " thousandths of unit " << c.source << " in unit " << c.display;
}

TEST_P(ConvertReadingTable, GivesMillionthsOfTheDisplayUnit) {
  const ConvertCase& c = GetParam();
  EXPECT_EQ(ConvertReading(c.source, c.thousandths, c.display), c.millionths)
      << "source " << c.source << " value " << c.thousandths << " display " << c.display;
}

// The expected values are cut, not rounded: 35.690 kg/cm2 times 0.980665 is 34.99993385 bar, so
// 34999933 is expected where rounding would give 34999934.
INSTANTIATE_TEST_SUITE_P(
    Examples, ConvertReadingTable,
    ::testing::Values(
        // 1.000 bar is a fraction below 14.503774 psi and truncates.
        ConvertCase{kBar, 1000, kPsi, 14503773}, ConvertCase{kPsi, 12500, kPsi, 12500000},
        ConvertCase{kKgCm2, 35690, kBar, 34999933}, ConvertCase{kPsi, 100000, kKpa, 689475728},
        ConvertCase{kBar, 250000, kBar, 250000000}, ConvertCase{kBar, 250000, kPsi, 3625943499},
        ConvertCase{kBar, 250000, kKgCm2, 254929049}, ConvertCase{kBar, 700, kMpa, 70000},
        ConvertCase{kBar, 50, kPsi, 725188}, ConvertCase{kMpa, 1234, kMpa, 1234000},
        // Every integer column is an exact multiplication.
        ConvertCase{kBar, 1234, kKpa, 123400000}, ConvertCase{kMpa, 1234, kBar, 12340000},
        ConvertCase{kMpa, 1234, kKpa, 1234000000}, ConvertCase{kKgCm2, 1234, kKgCm2, 1234000},
        // The kPa source row.
        ConvertCase{kKpa, 12500, kBar, 125000}, ConvertCase{kKpa, 12500, kPsi, 1812971},
        ConvertCase{kKpa, 12500, kKgCm2, 127464}, ConvertCase{kKpa, 12500, kMpa, 12500},
        ConvertCase{kKpa, 12500, kKpa, 12500000},
        // No unit recognised, or codes outside 1..5: 0.
        ConvertCase{kNone, 12500, kPsi, 0}, ConvertCase{kNone, kMax64, kKpa, 0}, ConvertCase{6, 12500, kPsi, 0},
        ConvertCase{-1, 12500, kPsi, 0}, ConvertCase{kBar, 12500, 0, 0}, ConvertCase{kBar, 12500, 6, 0}));

// Readings past 4294.967295 display units used to wrap modulo 2^32; they now
// keep their true value.
INSTANTIATE_TEST_SUITE_P(
    BeyondThirtyTwoBits, ConvertReadingTable,
    ::testing::Values(
        // 400.000 bar: 5801.509600 psi exactly for the decimal factor, a hair
        // less for its double; a 32-bit result would have been 1506542303.
        ConvertCase{kBar, 400000, kPsi, 5801509599},
        // Exact integer factor: 100 bar is 10000 kPa (a 32-bit result: 1410065408).
        ConvertCase{kBar, 100000, kKpa, 10000000000}, ConvertCase{kMpa, 40000, kKpa, 40000000000},
        // The last value that fits in 32 bits and the first that does not.
        ConvertCase{kPsi, 4294967, kPsi, 4294967000}, ConvertCase{kPsi, 4294968, kPsi, 4294968000},
        // A value that itself did not fit in 32 bits.
        ConvertCase{kBar, 5000000000, kBar, 5000000000000}));

// Products that do not fit in 64 bits saturate instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Saturation, ConvertReadingTable,
    ::testing::Values(ConvertCase{kBar, kMax64 / 1000, kBar, kMax64 / 1000 * 1000},
                      ConvertCase{kBar, kMax64 / 1000 + 1, kBar, kMax64}, ConvertCase{kBar, kMax64, kKpa, kMax64},
                      ConvertCase{kBar, kMax64, kPsi, kMax64}, ConvertCase{kPsi, kMax64, kMpa, kMax64},
                      ConvertCase{kKpa, kMax64, kMpa, kMax64}, ConvertCase{kBar, 0, kPsi, 0}));

// Takes whole psi and gives thousandths of the unit, cut: 1451 psi is about 100.0429 bar, so
// 100042 and not 100043.
TEST(PsiToUnitMilli, ExamplesFor1451Psi) {
  EXPECT_EQ(PsiToUnitMilli(1451, kBar), 100042u);
  EXPECT_EQ(PsiToUnitMilli(1451, kPsi), 1451000u);
  EXPECT_EQ(PsiToUnitMilli(1451, kKgCm2), 102015u);
  EXPECT_EQ(PsiToUnitMilli(1451, kMpa), 10004u);
  EXPECT_EQ(PsiToUnitMilli(1451, kKpa), 10004292u);
}

TEST(PsiToUnitMilli, PsiIsExactlyTimes1000AndLargeValuesDoNotWrap) {
  // 4294967 is the last value whose product with 1000 still fits in 32 bits; 4294968 is the first
  // that needs more.
  for (uint64_t psi : {0ull, 1ull, 65535ull, 4294967ull, 4294968ull, 1000000000ull}) {
    EXPECT_EQ(PsiToUnitMilli(psi, kPsi), psi * 1000);
  }
  // Times 1000 this does not fit in 64 bits, so the result stops at the largest value instead of
  // wrapping to a small pressure.
  EXPECT_EQ(PsiToUnitMilli(kMax64, kPsi), kMax64);
  EXPECT_EQ(PsiToUnitMilli(kMax64, kKpa), kMax64);
  EXPECT_EQ(PsiToUnitMilli(1451, 0), 0u);
  EXPECT_EQ(PsiToUnitMilli(1451, 6), 0u);
}

// Despite the name, the result is in thousandths of a psi: 1000 thousandths of a bar give 14503,
// which is 14.503 psi.
TEST(UnitToPsi, Examples) {
  EXPECT_EQ(UnitToPsi(1000, kBar), 14503u);
  EXPECT_EQ(UnitToPsi(689475, kKpa), 99999u);
  EXPECT_EQ(UnitToPsi(1234, kMpa), 178976u);
  // This is 250 bar already cut to thousandths of a kg/cm2. The second cut makes it 3625942, one
  // less than the direct conversion in the next line, so chained conversions can drift downwards.
  EXPECT_EQ(UnitToPsi(254929, kKgCm2), 3625942u);
  EXPECT_EQ(UnitToPsi(250000, kBar), 3625943u);
  EXPECT_EQ(UnitToPsi(1234, 0), 0u);
  EXPECT_EQ(UnitToPsi(1234, 6), 0u);
}

TEST(UnitToPsi, PsiPassesUnchangedAtAnySize) {
  // Covers both sides of the 32-bit limit and the 64-bit maximum. A detour through a double would
  // fail at the maximum, since a double holds only 53 significant bits.
  for (uint64_t milli : {uint64_t{0}, uint64_t{12500}, uint64_t{4294967295}, uint64_t{4294967296}, kMax64}) {
    EXPECT_EQ(UnitToPsi(milli, kPsi), milli);
  }
}

TEST(UnitToPsi, LargestValuesSaturateOrStayInRange) {
  // The bar and MPa factors are above 1, so the product exceeds 64 bits and stops at the maximum.
  EXPECT_EQ(UnitToPsi(kMax64, kBar), kMax64);
  EXPECT_EQ(UnitToPsi(kMax64, kMpa), kMax64);
  // A factor below 1 never saturates: the product rounded to 64 significant
  // bits and truncated.
  EXPECT_EQ(UnitToPsi(kMax64, kKpa), 2675474030226390015u);
}

// The values fit the range in psi plus 10 percent, cut once at the end: 35 bar is 507.63 psi,
// times 1.1 is 558.39, so 558. Cutting to 507 before the 10 percent would give 557.
TEST(FullScalePsi, Examples) {
  EXPECT_EQ(FullScalePsi(400), 6381);
  EXPECT_EQ(FullScalePsi(35), 558);
  EXPECT_EQ(FullScalePsi(10), 159);
  EXPECT_EQ(FullScalePsi(1), 15);
  EXPECT_EQ(FullScalePsi(0), 0);
  // One bar more or less moves the result by about 16 psi, so this also ties the default range to
  // 400 bar.
  EXPECT_EQ(FullScalePsi(kDefaultRangeBar), 6381);
}

TEST(FullScalePsi, NegativeTruncatesTowardZeroAndExtremesSaturate) {
  // -400 bar gives about -6381.66, which becomes -6381; rounding down would give -6382.
  EXPECT_EQ(FullScalePsi(-400), -6381);
  EXPECT_EQ(FullScalePsi(-1), -15);
  // 134603439 bar is the largest range whose full scale fits in int32.
  EXPECT_EQ(FullScalePsi(134603439), 2147483644);
  // One bar more would give about 2147483660, above the int32 maximum of 2147483647, so the result
  // is held at that maximum. The negative side stops at the minimum in the same way.
  EXPECT_EQ(FullScalePsi(134603440), kMax32);
  EXPECT_EQ(FullScalePsi(kMax32), kMax32);
  EXPECT_EQ(FullScalePsi(-134603440), kMin32);
  EXPECT_EQ(FullScalePsi(kMin32), kMin32);
}

// A range in whole bar, the unit to show it in, and the complete text expected, unit name
// included.
struct RangeCase {
  int32_t rangeBar;
  int unit;
  const char* text;
};

class FormatMaxRangeTable : public ::testing::TestWithParam<RangeCase> {};
// Names the case in a failure message; like the one above, it must stay in the namespace of its
// struct.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.rangeBar << " bar in unit " << c.unit; }

TEST_P(FormatMaxRangeTable, FormatsTheRange) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(FormatMaxRange(c.rangeBar, c.unit), c.text) << c.rangeBar << " bar, unit " << c.unit;
}

// The unit decides the number of decimals: none for Bar, Psi and Kpa, one for Mpa, two for Kg/cm2,
// and trailing zeros are kept. Digits beyond that are cut: 400 bar is 407.8864 kg/cm2 and shows as
// 407.88, not 407.89. An unknown unit gives an empty text, not a bare number.
INSTANTIATE_TEST_SUITE_P(
    Examples, FormatMaxRangeTable,
    ::testing::Values(RangeCase{400, kBar, "400 Bar"}, RangeCase{400, kPsi, "5801 Psi"},
                      RangeCase{400, kKgCm2, "407.88 Kg/cm2"}, RangeCase{400, kMpa, "40.0 Mpa"},
                      RangeCase{400, kKpa, "40000 Kpa"}, RangeCase{5, kKgCm2, "5.09 Kg/cm2"},
                      RangeCase{1, kKgCm2, "1.01 Kg/cm2"}, RangeCase{7, kMpa, "0.7 Mpa"},
                      RangeCase{10, kPsi, "145 Psi"}, RangeCase{35, kMpa, "3.5 Mpa"}, RangeCase{0, kKgCm2, "0.00 Kg/cm2"},
                      RangeCase{0, kMpa, "0.0 Mpa"}, RangeCase{400, 0, ""}, RangeCase{400, 6, ""}));

// Any int32 range gives its true value, with a plain minus sign when negative.
INSTANTIATE_TEST_SUITE_P(
    Extremes, FormatMaxRangeTable,
    ::testing::Values(RangeCase{kMax32, kBar, "2147483647 Bar"}, RangeCase{kMax32, kPsi, "31146617484 Psi"},
                      RangeCase{kMax32, kKgCm2, "2189823864.08 Kg/cm2"}, RangeCase{kMax32, kMpa, "214748364.7 Mpa"},
                      RangeCase{kMax32, kKpa, "214748364700 Kpa"}, RangeCase{kMin32, kBar, "-2147483648 Bar"},
                      RangeCase{kMin32, kKgCm2, "-2189823865.10 Kg/cm2"}, RangeCase{kMin32, kMpa, "-214748364.8 Mpa"},
                      RangeCase{kMin32, kKpa, "-214748364800 Kpa"}, RangeCase{-7, kMpa, "-0.7 Mpa"},
                      RangeCase{-5, kKgCm2, "-5.09 Kg/cm2"}, RangeCase{-10, kPsi, "-145 Psi"}));

}  // namespace
