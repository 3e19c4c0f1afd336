// Parsing of the text lines the KTR18 gauge sends: one range line after power-on
// (a blank, its full-scale range in bar and "METER"), then one reading per line
// (a signed decimal number and a unit suffix "BAR", "psi", "Kg/" or "MPa").
//
// Only the first 40 characters of a line (positions 0 to 39, with a look-ahead
// of two for the suffixes) are read; the scan also stops at the line feed.
//
// Lines:
// - "--..." and a digit followed by ")" are rejected.
// - A line starting with a blank is a range line when it holds "MET"; every
//   digit in it, wherever it stands, is part of the range (saturating at
//   INT32_MAX). Without "MET" it is rejected.
// - A line starting with "-" or a digit is a reading: the integer part, up to
//   three fraction digits after the first point (digits after a second point
//   are ignored) and the unit of the suffix, matched case-sensitively; the last
//   suffix found counts. The number ends at the first suffix: digits after it
//   (the "2" of "Kg/cm2") are not part of the reading. A reading without a
//   recognised suffix converts to 0 (text "0.0" and the unit name, result 0).
// - A line starting with anything else (carriage return, "+", ".", a letter, an
//   empty line) is not a reading and is rejected.
//
// Readings are converted in 64-bit fixed point (see units/units.h): the text
// shows the true value also beyond 4294.967295 display units. Digits that do
// not fit in 64 bits saturate rather than wrap. The whole-psi result saturates
// at +/-INT32_MAX.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qor::link {

// Result of a line that carries no reading. A reading of exactly this many psi
// is reported as kNoReading - 1.
inline constexpr int32_t kNoReading = 65535;

// Characters of a line that are scanned.
inline constexpr std::size_t kParsedLineLength = 40;

struct ParsedLine {
  enum class Kind { Rejected, Range, Reading } kind = Kind::Rejected;
  int32_t result = kNoReading;  // kNoReading for Rejected/Range; whole psi otherwise (65535 -> 65534)
  int32_t rangeBar = 0;         // Range only: the full-scale range in bar
  std::string valueText;        // Reading only: e.g. "12.5 Psi", "-0.725 Psi"
};

// Parses one line as the receiver delivers it (line feed included, or not),
// converting a reading into unitIndex (1..5; any other code gives 0.0 with no
// unit name). Keeps no state; the caller acts on a range line.
ParsedLine ParseLine(std::string_view line, int unitIndex);

}  // namespace qor::link

// POSIX declares a function link() at global scope, which rules out a global
// namespace of that name; the library lives in qor::link and is named link::
// everywhere through this using-directive.
using namespace qor;
