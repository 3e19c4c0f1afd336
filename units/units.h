// Pressure units: the unit codes, the fixed-point conversions between them and
// the text of the gauge's full-scale range.
//
// Fixed-point values are unsigned integers in whole units, thousandths or
// millionths of a unit. A conversion by an integer factor is an exact integer
// multiplication. A conversion by a decimal factor multiplies the value, as an
// unsigned integer, by the nearest double to the decimal in long double
// (64-bit significand) and truncates the product toward zero once.
//
// The values are 64 bits wide. Every value that fits in 32 bits, and whose
// converted value also fits in 32 bits, converts to exactly the same number as
// a 32-bit implementation would; larger values (a 400 bar gauge read in Psi or
// Kpa) keep their true value instead of wrapping. A product that does not fit
// in 64 bits saturates to UINT64_MAX.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace units {

// Unit codes, for the display unit and for the unit a gauge line carries.
// 0 means no unit recognised.
inline constexpr int kNone = 0;
inline constexpr int kBar = 1;
inline constexpr int kPsi = 2;
inline constexpr int kKgCm2 = 3;
inline constexpr int kMpa = 4;
inline constexpr int kKpa = 5;
inline constexpr int kFirstUnit = kBar;
inline constexpr int kLastUnit = kKpa;

// Display unit at start.
inline constexpr int kDefaultUnit = kPsi;
// Full-scale range assumed until the gauge reports its own.
inline constexpr int32_t kDefaultRangeBar = 400;

// "Bar", "Psi", "Kg/cm2", "Mpa", "Kpa" for codes 1..5; empty for anything else.
std::string_view UnitName(int unit);

// Code of the unit whose display name equals text exactly (case-sensitive),
// or 0 when none does.
int UnitIndexForName(std::string_view text);

// Thousandths of sourceUnit -> millionths of displayUnit. A source unit or a
// display unit outside 1..5 gives 0.
uint64_t ConvertReading(int sourceUnit, uint64_t thousandths, int displayUnit);

// Whole psi -> thousandths of displayUnit (0 for a display unit outside 1..5).
uint64_t PsiToUnitMilli(uint64_t psi, int displayUnit);

// Thousandths of displayUnit -> thousandths of a psi (0 for a display unit
// outside 1..5). Psi passes unchanged.
uint64_t UnitToPsi(uint64_t milli, int displayUnit);

// trunc(rangeBar x 14.503774 x 1.1): the full scale in psi plus 10 %, both
// products in long double and truncated once. A result beyond the int32 range
// saturates to INT32_MIN / INT32_MAX.
int32_t FullScalePsi(int32_t rangeBar);

// The full-scale range in the display unit, e.g. "400 Bar", "5801 Psi",
// "407.88 Kg/cm2", "40.0 Mpa", "40000 Kpa". Any int32 range is formatted with
// its true value (64-bit arithmetic); a negative range is written as a minus
// sign and the text of its magnitude. A unit outside 1..5 gives "".
std::string FormatMaxRange(int32_t rangeBar, int unitIndex);

}  // namespace units
