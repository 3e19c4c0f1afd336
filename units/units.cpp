#include "units/units.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace units {
namespace {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "the conversions need a long double with a 64-bit significand");

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr long double kTwoTo64 = 18446744073709551616.0L;

// One conversion factor: an exact integer multiplier, or (when integer is 0) a
// decimal factor applied in long double.
struct Factor {
  uint64_t integer;
  double decimal;
};

constexpr Factor Exact(uint64_t n) { return {n, 0.0}; }
constexpr Factor Decimal(double f) { return {0, f}; }

uint64_t MultiplyExact(uint64_t value, uint64_t n) {
  if (n != 0 && value > kMax64 / n) return kMax64;  // saturate instead of wrapping
  return value * n;
}

uint64_t MultiplyDecimal(uint64_t value, double factor) {
  const long double product = static_cast<long double>(value) * static_cast<long double>(factor);
  if (!(product < kTwoTo64)) return kMax64;  // would not fit: saturate
  return static_cast<uint64_t>(product);     // truncates toward zero
}

uint64_t Apply(const Factor& f, uint64_t value) {
  return f.integer != 0 ? MultiplyExact(value, f.integer) : MultiplyDecimal(value, f.decimal);
}

bool IsUnit(int unit) { return unit >= kFirstUnit && unit <= kLastUnit; }

// Thousandths of the row's unit -> millionths of the column's unit.
// Columns: Bar, Psi, Kg/cm2, Mpa, Kpa.
constexpr std::array<std::array<Factor, 5>, 5> kReadingFactors{{
    {{Exact(1000), Decimal(14503.774), Decimal(1019.7162), Exact(100), Exact(100000)}},             // Bar
    {{Decimal(68.9475729), Exact(1000), Decimal(70.306958), Decimal(6.89475729), Decimal(6894.75729)}},  // Psi
    {{Decimal(980.665), Decimal(14223.344), Exact(1000), Decimal(98.0665), Decimal(98066.5)}},     // Kg/cm2
    {{Exact(10000), Decimal(145037.74), Decimal(10197.162), Exact(1000), Exact(1000000)}},        // Mpa
    {{Exact(10), Decimal(145.03774), Decimal(10.197162), Exact(1), Exact(1000)}},                 // Kpa
}};

// Thousandths of the display unit -> thousandths of a psi.
constexpr std::array<Factor, 5> kUnitToPsiFactors{
    {Decimal(14.5037738), Exact(1), Decimal(14.2233433), Decimal(145.0377378), Decimal(0.1450377378)}};

constexpr std::array<std::string_view, 5> kNames{"Bar", "Psi", "Kg/cm2", "Mpa", "Kpa"};

// trunc(value x factor) for the range texts; |value| <= 2^31 so the product
// stays far inside int64.
int64_t TruncatedProduct(int64_t value, double factor) {
  return static_cast<int64_t>(static_cast<long double>(value) * static_cast<long double>(factor));
}

}  // namespace

std::string_view UnitName(int unit) { return IsUnit(unit) ? kNames[unit - 1] : std::string_view{}; }

int UnitIndexForName(std::string_view text) {
  for (int unit = kFirstUnit; unit <= kLastUnit; ++unit) {
    if (text == kNames[unit - 1]) return unit;
  }
  return kNone;
}

uint64_t ConvertReading(int sourceUnit, uint64_t thousandths, int displayUnit) {
  if (!IsUnit(sourceUnit) || !IsUnit(displayUnit)) return 0;
  return Apply(kReadingFactors[sourceUnit - 1][displayUnit - 1], thousandths);
}

uint64_t PsiToUnitMilli(uint64_t psi, int displayUnit) {
  // Whole psi to thousandths scales as thousandths of a psi to millionths.
  return ConvertReading(kPsi, psi, displayUnit);
}

uint64_t UnitToPsi(uint64_t milli, int displayUnit) {
  if (!IsUnit(displayUnit)) return 0;
  return Apply(kUnitToPsiFactors[displayUnit - 1], milli);
}

int32_t FullScalePsi(int32_t rangeBar) {
  long double value = static_cast<long double>(rangeBar) * static_cast<long double>(14.503774);
  value = value * static_cast<long double>(1.1);
  if (!(value < 2147483648.0L)) return std::numeric_limits<int32_t>::max();
  if (!(value > -2147483649.0L)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);  // truncates toward zero
}

std::string FormatMaxRange(int32_t rangeBar, int unitIndex) {
  const int64_t range = rangeBar;
  const bool negative = range < 0;
  const int64_t magnitude = negative ? -range : range;  // fine for INT32_MIN in 64 bits
  const char* sign = negative ? "-" : "";
  char text[64];
  switch (unitIndex) {
    case kBar:
      std::snprintf(text, sizeof text, "%" PRId64 " Bar", range);
      break;
    case kPsi:
      std::snprintf(text, sizeof text, "%s%" PRId64 " Psi", sign, TruncatedProduct(magnitude, 14.503774));
      break;
    case kKgCm2: {
      const int64_t hundredths = TruncatedProduct(magnitude, 101.97162);
      std::snprintf(text, sizeof text, "%s%" PRId64 ".%02d Kg/cm2", sign, hundredths / 100,
                    static_cast<int>(hundredths % 100));
      break;
    }
    case kMpa:
      std::snprintf(text, sizeof text, "%s%" PRId64 ".%1d Mpa", sign, magnitude / 10,
                    static_cast<int>(magnitude % 10));
      break;
    case kKpa:
      std::snprintf(text, sizeof text, "%" PRId64 " Kpa", range * 100);
      break;
    default:
      return {};
  }
  return text;
}

}  // namespace units
