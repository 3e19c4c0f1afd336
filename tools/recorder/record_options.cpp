/*
 * Turns the command line into one RecordOptions and holds the usage and version texts.
 * ParseRecordArgs walks the arguments once, checks each value by itself and stores it in a local
 * copy. Rules that tie two options together wait until the walk is over, so the order of the
 * options does not matter to them. GaugeName derives the name those later rules test, and the
 * trigger level is converted last, when the unit is final. The caller's options are assigned only
 * on success; a failure leaves them alone and gives a message instead.
 */
#include "tools/recorder/record_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>

#include "recording/trigger_entry.h"
#include "units/units.h"

#ifndef QOR_VERSION
#define QOR_VERSION "unknown"
#endif

namespace recorder {

namespace {

// Decimal digits only, within lo..hi.
bool ParseCount(const std::string& s, uint64_t lo, uint64_t hi, uint64_t* v) {
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum below cannot
  // overflow. Leading zeros count towards the length. On failure *v keeps its value, and
  // ParseMqttUrl relies on that for its default port.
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
  // "5." and ".5" pass, while an empty text and a lone "." fail because no digit was seen. "1.25"
  // gives 2 decimals. A sign, an exponent or a space fails at once, and *decimals is then not
  // written.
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
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a byte
  // above 0x7F would be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The display unit by its name, in any letter case.
int UnitByName(const std::string& name) {
  for (int u = units::kFirstUnit; u <= units::kLastUnit; ++u)
    if (Lower(std::string(units::UnitName(u))) == Lower(name)) return u;
  // 0 means that no unit has this name; --unit turns it into an error.
  return 0;
}

// The highest level, with two decimals, that is below 2^32 thousandths of a
// psi in the unit.
std::string HighestLevel(int unit) {
  // A binary search over hundredths. The upper bound is 4294967295 / 10 = 429496729, so mid * 10,
  // the level in thousandths, still fits in 32 bits. lo starts at 0 and moves only to levels whose
  // conversion fits; the search needs a conversion that never falls as the level rises.
  uint64_t lo = 0, hi = std::numeric_limits<uint32_t>::max() / 10;  // hundredths
  while (lo < hi) {
    // Rounded up on purpose: with lo = 4 and hi = 5, mid is 5, so either branch narrows the range.
    // Rounded down, mid would be 4 and lo = mid would loop for ever.
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (units::UnitToPsi(mid * 10, unit) <= std::numeric_limits<uint32_t>::max()) lo = mid;
    else hi = mid - 1;
  }
  char b[32];
  // Whole and hundredths are printed apart, without floating point: 1234 becomes "12.34", and 1205
  // becomes "12.05" thanks to the padding.
  std::snprintf(b, sizeof b, "%llu.%02llu", static_cast<unsigned long long>(lo / 100),
                static_cast<unsigned long long>(lo % 100));
  return b;
}

// A name or a topic level: no MQTT wildcard, no separator, no control character.
bool IsTopicLevel(const std::string& s) {
  if (s.empty()) return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for control characters
  // and pass.
  for (unsigned char c : s)
    if (c == '+' || c == '#' || c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// In milliseconds this is 10^12, which a double holds exactly and a uint64_t holds easily.
constexpr uint64_t kMaxDurationSeconds = 1000000000;  // some 31 years
// Must stay within 32 bits: --every is narrowed to uint32_t after the check against this limit.
constexpr uint64_t kMaxEvery = 1000000000;

}  // namespace

bool ParseMqttUrl(const std::string& url, bool* tls, std::string* host, int* port) {
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    *tls = false;
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    *tls = true;
    rest = url.substr(8);
  } else {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string portText;
  // An IPv6 address needs brackets, since its colons would be taken for the port's: "[::1]:1884"
  // gives host "::1" and port 1884. "[]" is refused, as is anything but a colon after the bracket.
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close == 1) return false;
    *host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      portText = after.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    // The first colon ends the host. A bare "::1" thus leaves an empty host and fails below.
    // Without a colon, substr(0, npos) takes the whole text.
    const std::size_t colon = rest.find(':');
    *host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      // "host:" is an error rather than a silent use of the default port.
      if (portText.empty()) return false;
    }
  }
  if (host->empty()) return false;
  // A user or a password in the URL is refused: the password never goes on the command line.
  for (char c : *host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':')) return false;
  uint64_t p = *tls ? 8883 : 1883;
  // This also stops "user:secret@host": its host part is "user", which passes the character check,
  // but "secret@host" is no number.
  if (!portText.empty() && !ParseCount(portText, 1, 65535, &p)) return false;
  *port = static_cast<int>(p);
  return true;
}

// "/dev/qor-gauge-rig1" gives "rig1", and "\\.\COM3" gives "COM3". The result is empty when
// neither a name nor a port was given, or when the port ends in a slash, so callers must test it.
// A name taken from the port has not been through IsTopicLevel.
std::string GaugeName(const RecordOptions& o) {
  if (!o.name.empty()) return o.name;
  std::string base = o.port;
  const std::size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  // The prefix has 10 characters; a device called just "qor-gauge-" keeps its full name, as
  // cutting it would leave nothing.
  if (base.rfind("qor-gauge-", 0) == 0 && base.size() > 10) base = base.substr(10);
  return base;
}

// Starts at args[1], since args[0] is the program's name. An option given twice takes the later
// value. --help and --version only set a flag: the walk goes on, and a mistake elsewhere on the
// line still fails.
bool ParseRecordArgs(const std::vector<std::string>& args, RecordOptions* out, std::string* error) {
  RecordOptions o;
  // Held back until the loop ends, because --unit may come after --trigger.
  std::optional<recording::LevelText> level;
  // The names seen, needed because a field's value alone does not show whether its option was
  // given with a value equal to the default.
  std::set<std::string> given;
  bool csvGiven = false;
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    if (name.rfind("--", 0) == 0) {
      // Splits at the first '=', so "--name=a=b" has the value "a=b". "--csv=" has an empty value
      // of its own and does not swallow the next argument. Short options are not split.
      if (const std::size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        inlineValue = true;
      }
    }
    static const char* const kBroker[] = {"--mqtt",          "--topic",  "--mqtt-user",   "--mqtt-password-file",
                                          "--mqtt-cafile",   "--spool",  "--spool-limit"};
    bool broker = false;
    for (const char* k : kBroker) broker = broker || name == k;
#ifdef _WIN32
    if (broker)
      return fail("option " + name +
                  " is not available on Windows: qor-record publishes to an MQTT broker on Linux only");
#endif
    if (name == "-h" || name == "--help" || name == "-q" || name == "--quiet" || name == "--version" ||
        name == "--wait-port") {
      if (inlineValue) return fail("option " + name + " takes no value");
      if (name == "-h" || name == "--help") o.help = true;
      else if (name == "--version") o.version = true;
      else if (name == "--wait-port") o.waitPort = true;
      else o.quiet = true;
      continue;
    }
    // An option added here or to kBroker also needs a branch in the chain below; without one its
    // value would be taken and silently dropped.
    static const char* const kWithValue[] = {"--port", "--unit", "--every", "--trigger", "--samples",
                                             "--duration", "--csv", "--log", "--name", "--csv-dir"};
    bool known = broker;
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) {
      // A lone "-" is not treated as an option and gets the other message.
      if (name.size() > 1 && name[0] == '-') return fail("unknown option " + args[i]);
      return fail("unexpected argument '" + args[i] + "' (qor-record takes options only)");
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      // The next argument is taken whatever it looks like. That lets "--csv -" work, but "--csv
      // --quiet" names a file "--quiet".
      value = args[++i];
    }
    given.insert(name);
    if (name == "--csv") csvGiven = true;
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
      // Checked before ParseLevelText, so that it receives only digits, one point and at most two
      // decimals.
      if (!IsPlainDecimal(value, &decimals) || decimals > 2)
        return fail(bad + " (a level such as 12 or 1.25: at most two decimals, no sign)");
      recording::LevelText t = recording::ParseLevelText(value);
      // Thousandths of the display unit: 1.25 is 1 * 1000 + 25 * 10 = 1250. The operands are
      // widened first so the product is not computed in 32 bits. This limits the number as typed;
      // the converted level has its own check after the loop.
      if (uint64_t{t.integerPart} * 1000 + uint64_t{t.hundredths} * 10 > std::numeric_limits<uint32_t>::max())
        return fail(bad + " (too large)");
      level = t;
      o.trigger = value;
    } else if (name == "--samples") {
      if (!ParseCount(value, 1, std::numeric_limits<int64_t>::max(), &o.samples))
        return fail(bad + " (a whole number from 1)");
    } else if (name == "--duration") {
      std::size_t decimals = 0;
      // Keeps out what strtod would also accept, such as "1e3", "inf", "0x10" or a sign. The
      // number of decimals is not limited here.
      if (!IsPlainDecimal(value, &decimals)) return fail(bad + " (seconds, such as 60 or 0.5)");
      const double seconds = std::strtod(value.c_str(), nullptr);
      const double ms = std::round(seconds * 1000.0);
      // Tested before the cast, which is undefined for a double out of range; a digit string so
      // long that strtod returns infinity stops here too. The rounding comes first, so 0.0004
      // becomes 0 ms and is refused.
      if (!(ms >= 1.0) || seconds > static_cast<double>(kMaxDurationSeconds))
        return fail(bad + " (from 0.001 to 1000000000 seconds)");
      o.durationMs = static_cast<uint64_t>(ms);
    } else if (name == "--csv") {
      if (value.empty()) return fail(bad + " (a file name, or - for standard output)");
      o.csv = value;
    } else if (name == "--log") {
      if (value.empty()) return fail(bad + " (a file name)");
      o.log = value;
    } else if (name == "--name") {
      if (!IsTopicLevel(value)) return fail(bad + " (a name without /, + or #)");
      o.name = value;
    } else if (name == "--csv-dir") {
      if (value.empty()) return fail(bad + " (a folder)");
      o.csvDir = value;
    } else if (name == "--mqtt") {
      if (!ParseMqttUrl(value, &o.mqttTls, &o.mqttHost, &o.mqttPort))
        return fail(bad + " (mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; no user or password in it)");
      o.mqttUrl = value;
    } else if (name == "--topic") {
      // The empty test must stay first: back() on an empty string is undefined. Slashes between
      // levels are allowed, unlike in --name.
      if (value.empty() || value.find_first_of("+#") != std::string::npos || value.back() == '/' || value[0] == '/')
        return fail(bad + " (a topic prefix such as plant/rig1/gauge, without + or #)");
      o.topic = value;
    } else if (name == "--mqtt-user") {
      if (value.empty()) return fail(bad + " (a user name)");
      o.mqttUser = value;
    } else if (name == "--mqtt-password-file") {
      if (value.empty()) return fail(bad + " (a file name)");
      o.mqttPasswordFile = value;
    } else if (name == "--mqtt-cafile") {
      if (value.empty()) return fail(bad + " (a file name)");
      o.mqttCafile = value;
    } else if (name == "--spool") {
      if (value.empty()) return fail(bad + " (a folder)");
      o.spool = value;
    } else if (name == "--spool-limit") {
      if (!ParseCount(value, 1, 1u << 20, &o.spoolLimitMiB)) return fail(bad + " (MiB, from 1 to 1048576)");
    }
  }
  if (o.csvDir.size() && csvGiven) return fail("--csv and --csv-dir cannot be given together");
  if (o.waitPort && o.port.empty()) return fail("--wait-port needs --port");
  // These options would have no effect without a broker, so they are reported instead of being
  // ignored. A new broker option belongs in this list as well.
  if (o.mqttUrl.empty()) {
    for (const char* k : {"--topic", "--mqtt-user", "--mqtt-password-file", "--mqtt-cafile", "--spool", "--spool-limit"})
      if (given.count(k)) return fail(std::string(k) + " needs --mqtt");
  } else {
    if (GaugeName(o).empty())
      return fail("--mqtt needs --port or --name: the topic names the gauge, and qor-record never takes whichever bridge "
                  "it finds next");
    // Catches names derived from --port, such as "tty#1" from "/dev/tty#1"; a --name was already
    // checked in the loop.
    if (!IsTopicLevel(GaugeName(o))) return fail("the gauge's name '" + GaugeName(o) + "' cannot be a topic level; give --name");
    if (!o.mqttPasswordFile.empty() && o.mqttUser.empty()) return fail("--mqtt-password-file needs --mqtt-user");
    if (!o.mqttCafile.empty() && !o.mqttTls) return fail("--mqtt-cafile needs an mqtts:// broker");
  }
  if (!o.csvDir.empty() && GaugeName(o).empty()) return fail("--csv-dir needs --port or --name (the file is named after the gauge)");
  // The level typed in the display unit, in thousandths of a psi, converted as
  // a trigger-mode start converts it. It must fit in 32 bits there.
  if (level) {
    // A second limit, since the conversion can enlarge the number: 1000000 Bar passes as typed
    // (1000000000 thousandths), but at about 14.5 psi per bar it exceeds 4294967295 thousandths of
    // a psi. HighestLevel uses the same conversion, so the maximum it names is accepted when
    // typed.
    const uint64_t milliPsi = units::UnitToPsi(level->level, o.unit);
    if (milliPsi > std::numeric_limits<uint32_t>::max())
      return fail("bad value for --trigger: '" + *o.trigger + "' (too large: at most " +
                  HighestLevel(o.unit) + " " + std::string(units::UnitName(o.unit)) + ")");
    o.triggerMilliPsi = static_cast<uint32_t>(milliPsi);
  }
  *out = std::move(o);
  return true;
}

// One string made of adjacent literals, with the system's lines chosen by #ifdef inside the
// expression; the semicolon sits in both branches of the last one. Defaults and limits are written
// out by hand, so a change in the parser, such as the ports 1883 and 8883, must be repeated here.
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
         "  --csv-dir DIR       the CSV in DIR as NAME-YYYYMMDDTHHMMSS.csv after the start time, a new file per\n"
         "                      start (an earlier one is never emptied)\n"
         "  --name NAME         the gauge's name (default: the --port device's name, without 'qor-gauge-')\n"
         "  --wait-port         wait for a --port that is missing at the start instead of exit status 8\n"
#ifndef _WIN32
         "  --mqtt URL          also publish every sample to an MQTT broker: mqtt://HOST[:PORT] (1883) or\n"
         "                      mqtts://HOST[:PORT] (TLS, 8883); needs --port or --name\n"
         "  --topic PREFIX      the topics' prefix (default qor/HOSTNAME/NAME): PREFIX/sample, PREFIX/range,\n"
         "                      PREFIX/status\n"
         "  --mqtt-user USER    the broker's user; the password from --mqtt-password-file FILE (its first line)\n"
         "                      or the environment variable QOR_MQTT_PASSWORD, never on the command line\n"
         "  --mqtt-cafile FILE  the certificate authority of an mqtts:// broker (default: the system's)\n"
         "  --spool DIR         the queue of samples not yet acknowledged by the broker (default:\n"
         "                      $XDG_STATE_HOME/qor-record/PREFIX, or ~/.local/state/qor-record/PREFIX)\n"
         "  --spool-limit MIB   the most the queue may hold on disk (default 256 MiB)\n"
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
         "      that no program reads), or the queue for the broker cannot be opened\n"
         "  11  the broker refused the user or the password, or its certificate (host name\n"
         "      included) does not verify, at the start\n";
#endif
}

std::string VersionText() { return std::string("qor-record ") + QOR_VERSION + "\n"; }

}  // namespace recorder
