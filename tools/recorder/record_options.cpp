#include "tools/recorder/record_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "recording/trigger_entry.h"
#include "units/units.h"

#ifndef QOR_VERSION
#define QOR_VERSION "unknown"
#endif

namespace recorder {

namespace {

// Decimal digits only, within lo..hi.
bool ParseCount(const std::string& s, uint64_t lo, uint64_t hi, uint64_t* v) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
  }
  if (x < lo || x > hi) return false;
  *v = x;
  return true;
}

// Digits with at most one point and at least one digit; returns the number of
// digits after the point through *decimals.
bool IsPlainDecimal(const std::string& s, std::size_t* decimals) {
  bool point = false, digit = false;
  std::size_t after = 0;
  for (char c : s) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      if (point) ++after;
    } else {
      return false;
    }
  }
  *decimals = after;
  return digit;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The display unit by its name, in any letter case.
int UnitByName(const std::string& name) {
  for (int u = units::kFirstUnit; u <= units::kLastUnit; ++u)
    if (Lower(std::string(units::UnitName(u))) == Lower(name)) return u;
  return 0;
}

// The highest level, with two decimals, that is below 2^32 thousandths of a
// psi in the unit.
std::string HighestLevel(int unit) {
  uint64_t lo = 0, hi = std::numeric_limits<uint32_t>::max() / 10;  // hundredths
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (units::UnitToPsi(mid * 10, unit) <= std::numeric_limits<uint32_t>::max()) lo = mid;
    else hi = mid - 1;
  }
  char b[32];
  std::snprintf(b, sizeof b, "%llu.%02llu", static_cast<unsigned long long>(lo / 100),
                static_cast<unsigned long long>(lo % 100));
  return b;
}

constexpr uint64_t kMaxDurationSeconds = 1000000000;  // some 31 years
constexpr uint64_t kMaxEvery = 1000000000;

}  // namespace

bool ParseRecordArgs(const std::vector<std::string>& args, RecordOptions* out, std::string* error) {
  RecordOptions o;
  std::optional<recording::LevelText> level;
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    if (name.rfind("--", 0) == 0) {
      if (const std::size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        inlineValue = true;
      }
    }
    if (name == "-h" || name == "--help" || name == "-q" || name == "--quiet" || name == "--version") {
      if (inlineValue) return fail("option " + name + " takes no value");
      if (name == "-h" || name == "--help") o.help = true;
      else if (name == "--version") o.version = true;
      else o.quiet = true;
      continue;
    }
    static const char* const kWithValue[] = {"--port", "--unit",     "--every", "--trigger",
                                             "--samples", "--duration", "--csv",   "--log"};
    bool known = false;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) {
      if (name.size() > 1 && name[0] == '-') return fail("unknown option " + args[i]);
      return fail("unexpected argument '" + args[i] + "' (qor-record takes options only)");
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      value = args[++i];
    }
    const std::string bad = "bad value for " + name + ": '" + value + "'";
    if (name == "--port") {
#ifdef _WIN32
      if (value.empty()) return fail(bad + " (a COM port such as COM3 is needed)");
#else
      if (value.empty()) return fail(bad + " (a device path is needed)");
#endif
      o.port = value;
    } else if (name == "--unit") {
      o.unit = UnitByName(value);
      if (o.unit == 0) return fail(bad + " (Bar, Psi, Kg/cm2, Mpa or Kpa)");
    } else if (name == "--every") {
      uint64_t n = 0;
      if (!ParseCount(value, 1, kMaxEvery, &n)) return fail(bad + " (a whole number from 1)");
      o.every = static_cast<uint32_t>(n);
    } else if (name == "--trigger") {
      // The level as the window's trigger entry takes it: digits, a point and
      // at most two decimals, in the display unit.
      std::size_t decimals = 0;
      if (!IsPlainDecimal(value, &decimals) || decimals > 2)
        return fail(bad + " (a level such as 12 or 1.25: at most two decimals, no sign)");
      recording::LevelText t = recording::ParseLevelText(value);
      if (uint64_t{t.integerPart} * 1000 + uint64_t{t.hundredths} * 10 > std::numeric_limits<uint32_t>::max())
        return fail(bad + " (too large)");
      level = t;
      o.trigger = value;
    } else if (name == "--samples") {
      if (!ParseCount(value, 1, std::numeric_limits<int64_t>::max(), &o.samples))
        return fail(bad + " (a whole number from 1)");
    } else if (name == "--duration") {
      std::size_t decimals = 0;
      if (!IsPlainDecimal(value, &decimals)) return fail(bad + " (seconds, such as 60 or 0.5)");
      const double seconds = std::strtod(value.c_str(), nullptr);
      const double ms = std::round(seconds * 1000.0);
      if (!(ms >= 1.0) || seconds > static_cast<double>(kMaxDurationSeconds))
        return fail(bad + " (from 0.001 to 1000000000 seconds)");
      o.durationMs = static_cast<uint64_t>(ms);
    } else if (name == "--csv") {
      if (value.empty()) return fail(bad + " (a file name, or - for standard output)");
      o.csv = value;
    } else if (name == "--log") {
      if (value.empty()) return fail(bad + " (a file name)");
      o.log = value;
    }
  }
  // The level typed in the display unit, in thousandths of a psi, converted as
  // a trigger-mode start converts it. It must fit in 32 bits there.
  if (level) {
    const uint64_t milliPsi = units::UnitToPsi(level->level, o.unit);
    if (milliPsi > std::numeric_limits<uint32_t>::max())
      return fail("bad value for --trigger: '" + *o.trigger + "' (too large: at most " +
                  HighestLevel(o.unit) + " " + std::string(units::UnitName(o.unit)) + ")");
    o.triggerMilliPsi = static_cast<uint32_t>(milliPsi);
  }
  *out = std::move(o);
  return true;
}

std::string UsageText() {
  return "Usage: qor-record [options]\n"
         "\n"
         "Records a KTR18 pressure gauge without a window: every stored reading becomes\n"
         "a CSV row (and optionally a line of a memo.log-style log), written and flushed\n"
#ifdef _WIN32
         "at once. Ctrl-C, Ctrl-Break or closing the console window ends the recording\n"
         "with everything written.\n"
         "\n"
         "  --port COMn         the gauge's COM port (COM3 or \\\\.\\COM3); default: the first CP210x bridge\n"
         "                      found (waits for one)\n"
#else
         "at once. Ctrl-C, SIGTERM or SIGHUP ends the recording with everything written.\n"
         "\n"
         "  --port PATH         the gauge's serial device; default: the first CP210x bridge found (waits for one)\n"
#endif
         "  --unit UNIT         Bar, Psi, Kg/cm2, Mpa or Kpa (default Psi)\n"
         "  --every N           store the Nth, 2Nth, ... reading after the start (default 1)\n"
         "  --trigger LEVEL     store nothing until a reading in --unit is at or above LEVEL, then every Nth;\n"
         "                      compared in whole psi (fractions dropped), so -0.5 psi reaches a level of 0\n"
         "  --samples N         stop after N stored samples (default: no limit)\n"
         "  --duration SECONDS  stop after this long (default: no limit)\n"
         "  --csv FILE          the samples as CSV ('-' or default: standard output)\n"
         "  --log FILE          also append to FILE in memo.log's format (a date/time header, range lines, value lines);\n"
#ifdef _WIN32
         "                      in the system's ANSI code page, as the window writes memo.log; not the same file as --csv\n"
#else
         "                      not the same file as --csv\n"
#endif
         "  -q, --quiet         no status line\n"
         "  -h, --help; --version\n"
         "\n"
         "The port runs at 19200 baud, 8 data bits, no parity, 2 stop bits. When it goes\n"
         "away (unplugged), qor-record says so and waits for it to come back (the same\n"
         "path, or the next bridge found without --port), then goes on in the same files.\n"
         "\n"
         "CSV columns: sample,time,elapsed_s,pressure,unit (RFC 4180, UTF-8, CR LF), e.g.\n"
         "  0,2026-12-14T09:31:35.123+08:00,0.000,12.5,Psi\n"
         "\n"
         "Exit status:\n"
#ifdef _WIN32
         "  0   done (--samples or --duration reached) or stopped by Ctrl-C, Ctrl-Break or\n"
         "      the closing of the console window\n"
#else
         "  0   done (--samples or --duration reached) or stopped by Ctrl-C, SIGTERM or SIGHUP\n"
#endif
         "  2   wrong command line\n"
         "  8   the serial port cannot be opened (a --port that is missing or cannot be\n"
         "      opened at the start, or a bridge found that cannot be opened)\n"
#ifdef _WIN32
         "  10  an output cannot be written (a full disk, a closed standard output, a pipe\n"
         "      that no program reads)\n";
#else
         "  10  an output cannot be written (a full disk, a closed standard output, a FIFO\n"
         "      that no program reads)\n";
#endif
}

std::string VersionText() { return std::string("qor-record ") + QOR_VERSION + "\n"; }

}  // namespace recorder
