/*
 * Turns one gauge line into a range, a reading or a rejection, judged by its first two characters.
 * A reading is collected as an integer number of thousandths, converted to the display unit for
 * the text, and from there to whole psi for the result. The sign is kept apart until the end, so
 * all the arithmetic is unsigned. No state is held between calls.
 */
#include "link/line_parser.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "units/units.h"

namespace qor::link {
namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// A character of the line; past its end the line reads as zeros.
char At(std::string_view line, std::size_t i) { return i < line.size() ? line[i] : '\0'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsAt(std::string_view line, std::size_t i, std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (At(line, i + k) != word[k]) return false;
  }
  return true;
}

uint64_t SaturatingMulAdd(uint64_t value, uint64_t factor, uint64_t addend) {
  // Tests before multiplying, as the product itself could wrap; factor must not be 0.
  if (value > (kMax64 - addend) / factor) return kMax64;
  return value * factor + addend;
}

struct Suffix {
  std::string_view text;
  int unit;
};
constexpr Suffix kSuffixes[] = {{"BAR", units::kBar}, {"psi", units::kPsi}, {"Kg/", units::kKgCm2}, {"MPa", units::kMpa}};

int SuffixAt(std::string_view line, std::size_t i) {
  for (const Suffix& s : kSuffixes) {
    if (StartsAt(line, i, s.text)) return s.unit;
  }
  return units::kNone;
}

ParsedLine ParseRange(std::string_view line) {
  int64_t number = 0;
  bool marked = false;
  for (std::size_t i = 0; i < kParsedLineLength; ++i) {
    const char c = At(line, i);
    if (c == '\n') break;
    if (IsDigit(c)) {
      number = number * 10 + (c - '0');
      // Clamping at every digit keeps number * 10 + 9 within 64 bits however many digits follow.
      if (number > kMax32) number = kMax32;
    }
    if (StartsAt(line, i, "MET")) marked = true;
  }
  if (!marked) return {};
  ParsedLine parsed;
  parsed.kind = ParsedLine::Kind::Range;
  parsed.rangeBar = static_cast<int32_t>(number);
  return parsed;
}

// "500" -> "5", "250" -> "25", "050" -> "05", "000" -> "0".
std::string FractionDigits(unsigned part) {
  std::string digits{static_cast<char>('0' + part / 100), static_cast<char>('0' + part / 10 % 10),
                     static_cast<char>('0' + part % 10)};
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

ParsedLine ParseReading(std::string_view line, int unitIndex) {
  const char first = At(line, 0);
  const bool negative = first == '-';
  // ParseLine lets only "-" or a digit through to here, so the subtraction gives 0 to 9.
  uint64_t integerPart = negative ? 0 : static_cast<uint64_t>(first - '0');
  int points = 0;
  uint64_t fraction = 0;
  int fractionDigits = 0;
  int sourceUnit = units::kNone;
  bool numberEnded = false;  // set by the first suffix

  for (std::size_t i = 1; i < kParsedLineLength; ++i) {
    const char c = At(line, i);
    if (c == '\n') break;
    if (!numberEnded && points == 0 && IsDigit(c)) {
      integerPart = SaturatingMulAdd(integerPart, 10, static_cast<uint64_t>(c - '0'));
    } else if (!numberEnded && points == 1 && IsDigit(c)) {
      // Further digits are dropped, not rounded: "1.2349" is read as 1.234.
      if (fractionDigits < 3) {
        fraction = fraction * 10 + static_cast<uint64_t>(c - '0');
        ++fractionDigits;
      }
    } else if (!numberEnded && c == '.') {
      // A second point makes points 2, so later digits match neither digit branch.
      ++points;
    } else if (const int unit = SuffixAt(line, i); unit != units::kNone) {
      sourceUnit = unit;
      // Only the number ends here; the scan goes on, and a later suffix still replaces the unit.
      numberEnded = true;
    }
  }

  static constexpr uint64_t kToThousandths[] = {0, 100, 10, 1};  // no fraction digit gives 0
  // Scales the fraction to thousandths: "12.5" has fraction 5 with one digit, which becomes 500,
  // and value becomes 12500.
  fraction *= kToThousandths[fractionDigits];
  const uint64_t value = SaturatingMulAdd(integerPart, 1000, fraction);

  const uint64_t micro = units::ConvertReading(sourceUnit, value, unitIndex);
  // The text is cut to three decimals, not rounded: micro 12500999 gives milli 12500, whole 12 and
  // part 500, shown as "12.5".
  const uint64_t milli = micro / 1000;
  const uint64_t whole = milli / 1000;
  const auto part = static_cast<unsigned>(milli % 1000);

  ParsedLine parsed;
  parsed.kind = ParsedLine::Kind::Reading;
  const std::string_view name = units::UnitName(unitIndex);
  char text[64];  // at most "-", 20 digits, ".", 3 digits, " " and a name of 6
  // The minus comes from the line and not from the value, so "-0.0psi" keeps it. The name is
  // printed by length because a string_view need not end in a zero byte.
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%s %.*s", negative ? "-" : "", whole, FractionDigits(part).c_str(),
                static_cast<int>(name.size()), name.data());
  parsed.valueText = text;

  const uint64_t psi = units::UnitToPsi(milli, unitIndex) / 1000;
  const int32_t magnitude = psi > static_cast<uint64_t>(kMax32) ? kMax32 : static_cast<int32_t>(psi);
  // The fraction is already gone, so negative readings are cut toward zero: 12900 thousandths of a
  // psi with a minus gives -12.
  parsed.result = negative ? -magnitude : magnitude;
  if (parsed.result == kNoReading) parsed.result = kNoReading - 1;
  return parsed;
}

}  // namespace

ParsedLine ParseLine(std::string_view line, int unitIndex) {
  const char c0 = At(line, 0);
  const char c1 = At(line, 1);
  // These two checks must come before the reading test below, which would accept both the "-" and
  // the digit.
  if (c0 == '-' && c1 == '-') return {};
  if (IsDigit(c0) && c1 == ')') return {};
  if (c0 == ' ') return ParseRange(line);
  if (c0 != '-' && !IsDigit(c0)) return {};  // not the start of a reading
  return ParseReading(line, unitIndex);
}

}  // namespace qor::link
