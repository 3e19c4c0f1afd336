/*
 * Turns the argument list into a ProgramOptions by table lookup: one map ties the options that
 * take a value to handlers, another ties the flags to actions, and one loop walks the arguments
 * through both. The handlers store into a local ProgramOptions through pointers and references,
 * and the checks across options follow once the loop is done. Only then is the result moved to the
 * caller, so a refused command line leaves the caller's options as they were. The help text is
 * written by hand, so a new option or a changed range or default has to be entered there as well.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace sim {

namespace {

// Takes decimal digits only, within lo..hi. The first character must be a digit because strtoull
// would skip blanks and accept a sign, turning "-1" into a huge number. *v is written on success
// alone.
bool parseU32(const std::string& s, uint32_t lo, uint32_t hi, uint32_t* v) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  // strtoull sets errno on overflow but does not reset it, so an older error would otherwise count
  // against a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long x = std::strtoull(s.c_str(), &end, 10);
  // *end refuses trailing text, as in "10ms". The range is checked before the value is narrowed:
  // 4294967296 cut to 32 bits first would pass as 0.
  if (errno || *end || x < lo || x > hi) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

// Signs and exponents are allowed: "-5" and "1e3" both pass. Like parseU32 it leaves *v alone on
// failure.
bool parseReal(const std::string& s, double* v) {
  if (s.empty() || s[0] == ' ') return false;
  char* end = nullptr;
  const double x = std::strtod(s.c_str(), &end);
  // Text without a number leaves end at its start, so *end refuses that too. strtod also reads
  // "inf" and "nan" and returns infinity for a number too large, hence the isfinite test.
  if (*end || !std::isfinite(x) || std::fabs(x) > 1e9) return false;
  *v = x;
  return true;
}

constexpr uint32_t kMaxMs = 24u * 3600u * 1000u;  // a day

}  // namespace

// error may be null, out may not. Parsing goes on after --help, so a bad option behind it still
// makes the call fail.
bool parseArgs(const std::vector<std::string>& args, ProgramOptions* out, std::string* error) {
  ProgramOptions o;
  // Returns false, so that a failing check can set the message and leave in one statement.
  auto fail = [&](const std::string& msg) {
    if (error) *error = msg;
    return false;
  };
  using Handler = std::function<bool(const std::string&)>;
  // For times that may be absent: the optional stays empty unless the option was given, which
  // keeps "--unplug-after 0" (unplug at once) apart from no unplugging at all.
  auto ms = [](std::optional<uint32_t>* dst, uint32_t lo) {
    return Handler([dst, lo](const std::string& v) {
      uint32_t x;
      if (!parseU32(v, lo, kMaxMs, &x)) return false;
      *dst = x;
      return true;
    });
  };
  // dst is captured by value, as a pointer: the handler outlives this call of the lambda, so a
  // reference to the parameter would dangle. The same holds for ms, real and text.
  auto u32 = [](uint32_t* dst, uint32_t lo, uint32_t hi) {
    return Handler([dst, lo, hi](const std::string& v) { return parseU32(v, lo, hi, dst); });
  };
  auto real = [](double* dst) { return Handler([dst](const std::string& v) { return parseReal(v, dst); }); };
  // An empty text is refused, since an empty path elsewhere means that the option was not given.
  auto text = [](std::string* dst) {
    return Handler([dst](const std::string& v) {
      if (v.empty()) return false;
      *dst = v;
      return true;
    });
  };

  // u32 needs a uint32_t to write to, so the digits are collected here and converted to int at the
  // end. The 3 is the default when --decimals is absent.
  uint32_t decimals = 3;
  std::optional<uint32_t> powerCycle, unplugAfter, replugAfter;
  // The handlers point into o and the locals above, so the table must not outlive this call. A
  // repeated option overwrites its earlier value, except --fault, which collects.
  const std::map<std::string, Handler> withValue = {
      {"--link", text(&o.sim.linkPath)},
      {"--path-file", text(&o.sim.pathFile)},
      {"--range", u32(&o.sim.lines.rangeBar, 1, 1000000)},
      {"--unit", [&](const std::string& v) {
         auto u = parseUnit(v);
         if (u) o.sim.lines.unit = *u;
         return u.has_value();
       }},
      {"--decimals", u32(&decimals, 0, 6)},
      {"--period", u32(&o.sim.lines.periodMs, 1, kMaxMs)},
      {"--wave", [&](const std::string& v) {
         auto s = parseShape(v);
         if (s) o.sim.lines.wave.shape = *s;
         return s.has_value();
       }},
      {"--amplitude", real(&o.sim.lines.wave.amplitude)},
      {"--offset", real(&o.sim.lines.wave.offset)},
      {"--wave-period", u32(&o.sim.lines.wave.periodMs, 1, kMaxMs)},
      {"--script", text(&o.scriptPath)},
      {"--power-on", [&](const std::string& v) {
         // The words are compared exactly, so "Open" is refused.
         if (v == "open") o.sim.powerOn = PowerOnPolicy::OnOpen;
         else if (v == "start") o.sim.powerOn = PowerOnPolicy::AtStart;
         else if (v == "manual") o.sim.powerOn = PowerOnPolicy::Manual;
         else return false;
         return true;
       }},
      {"--power-on-delay", u32(&o.sim.powerOnDelayMs, 0, kMaxMs)},
      {"--power-cycle-after", ms(&powerCycle, 0)},
      {"--off-for", u32(&o.sim.offForMs, 0, kMaxMs)},
      {"--unplug-after", ms(&unplugAfter, 0)},
      {"--replug-after", ms(&replugAfter, 0)},
      {"--isp-delay", u32(&o.target.ispDelayMs, 0, kMaxMs)},
      {"--seed", u32(&o.target.seed, 0, 0xFFFFFFFFu)},
      {"--fault", [&](const std::string& v) {
         if (v.empty()) return false;
         // Kept as plain text here: a fault with a wrong form is not noticed by this parser.
         o.target.faults.push_back(v);
         return true;
       }},
  };
  // Flags only set a field, so giving one twice changes nothing, and their order does not matter.
  const std::map<std::string, std::function<void()>> flags = {
      {"--help", [&] { o.help = true; }},
      {"-h", [&] { o.help = true; }},
      {"--verbose", [&] { o.verbose = true; }},
      {"-v", [&] { o.verbose = true; }},
      {"--quit-on-eof", [&] { o.sim.quitOnEof = true; }},
      {"--no-stdin", [&] { o.readStdin = false; }},
      {"--no-parent-watch", [&] { o.watchParent = false; }},
      {"--no-input-pacing", [&] { o.sim.paceInput = false; }},
      {"--target", [&] { o.target.enabled = true; }},
      {"--start-in-isp", [&] { o.target.startInIsp = true; }},
      {"--never-isp", [&] { o.target.neverIsp = true; }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool inlineValue = false;
    // Only long options are split at '='; "-v=1" stays whole and ends as an unknown option.
    if (name.rfind("--", 0) == 0) {
      // The first '=' separates, so "--link=a=b" gives the value "a=b". "--link=" gives an empty
      // value that still counts as given, so the next argument is not taken in its place.
      const std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inlineValue = true;
      }
    }
    // Flags are looked up first and never consume the next argument. Even an empty inline value,
    // as in "--verbose=", is refused.
    if (auto f = flags.find(name); f != flags.end()) {
      if (inlineValue) return fail("option " + name + " takes no value");
      f->second();
      continue;
    }
    auto h = withValue.find(name);
    if (h == withValue.end()) return fail("unknown option " + args[i]);
    // The next argument is taken whatever it looks like, so that "--offset -5" works; "--link
    // --verbose" therefore makes "--verbose" the path. The ++i keeps the loop from reading the
    // value as an option.
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      value = args[++i];
    }
    if (!h->second(value)) return fail("bad value for " + name + ": '" + value + "'");
  }

  // The replug time counts from the unplugging, so alone it has nothing to start from. Checked
  // after the loop because the two may come in either order.
  if (replugAfter && !unplugAfter) return fail("--replug-after needs --unplug-after");
  // Judged by the values and not by the options given, so "--isp-delay 0" passes without --target.
  // The program reads these settings only when the target is enabled; the error keeps them from
  // being ignored silently.
  const bool targetDetail = o.target.ispDelayMs != 0 || o.target.startInIsp || o.target.neverIsp ||
                            !o.target.faults.empty();
  if (targetDetail && !o.target.enabled) return fail("the target options need --target");
  // At most 6 by the table's range, so the cast loses nothing.
  o.sim.lines.decimals = static_cast<int>(decimals);
  o.sim.powerCycleAfterMs = powerCycle;
  o.sim.unplugAfterMs = unplugAfter;
  o.sim.replugAfterMs = replugAfter;
  *out = std::move(o);
  return true;
}

// The rate quoted in the text follows from 11 bits a byte (a start bit, 8 data bits, 2 stop bits):
// 19200 / 11 = 1745.
std::string usageText() {
  // In a raw string quotes and line breaks stand as they are; only a closing parenthesis directly
  // followed by a double quote would end the text early.
  return R"(Usage: qor-gauge-sim [options]

Plays a KTR18 pressure gauge on a pseudo-terminal. The first line on standard
output is the path of the terminal's slave side, which a program opens like the
gauge's serial port; after each replug the new path follows on a line of its own.
Bytes go out at the real line's rate (19200 baud, 8 data bits, 2 stop bits:
1745 bytes a second at most). After power-on the gauge sends its range line
(" 400METER" and CR LF), then one reading line per period ("100.000BAR" and CR LF).

Port:
  --link PATH             keep a symbolic link at PATH pointing to the current
                          slave side (moved on replug, removed on unplug and exit;
                          an existing file that is not a symbolic link is refused)
  --path-file FILE        write the slave path to FILE (rewritten on replug)

Gauge lines:
  --range BAR             full-scale range in the range line (1..1000000, default 400)
  --unit UNIT             bar, psi, kg or mpa: suffix BAR, psi, Kg/ or MPa (default bar)
  --decimals N            digits after the point (0..6, default 3)
  --period MS             time between readings (default 100: 10 a second)
  --wave SHAPE            sine, ramp, triangle, square or constant (default sine);
                          every shape swings over offset -/+ amplitude
  --amplitude X           default 50
  --offset X              default 100
  --wave-period MS        default 10000
  --script FILE           send the lines of FILE in a loop instead of the waveform
                          (each line as it stands plus CR LF; empty lines and
                          lines starting with # are skipped)

Power and plugging:
  --power-on WHEN         open: once a program has opened the port and still
                          holds it after the delay (default);
                          start: at once; manual: only on "on" or a power cycle.
                          Applies again after every replug.
  --power-on-delay MS     delay of the automatic power-on (default 200)
  --power-cycle-after MS  switch off MS after start ...
  --off-for MS            ... and on again after MS (default 1000)
  --unplug-after MS       unplug MS after start (the pty is closed, the link removed) ...
  --replug-after MS       ... and plug in again MS later (a new pty)

Target (the device's boot loader, answering the firmware update's packets):
  --target                enable target mode; while the boot loader runs the gauge
                          sends no lines, after the run command it starts again
                          with its range line; the boot loader starts it only
                          when the length and checksum in the written image's
                          header hold, otherwise it says why on standard error
                          and stays in ISP mode
  --isp-delay MS          probes must keep coming this long before the boot loader
                          takes over (default 0)
  --start-in-isp          the first power-on comes up in the boot loader
  --never-isp             the boot loader never takes over
  --seed N                seed of the random faults (default 12345)
  --fault FAULT           inject a fault; may be repeated:
                            drop:CMD:N[,N...]     drop the N-th replies to CMD (hex, e.g. A3)
                            drop-share:CMD:F      drop a share F (0..1) of the replies to CMD
                            corrupt-read:N[,N...] flip a data byte in the N-th read replies
                            corrupt-share:F       flip a data byte in a share F of read replies
                            stuck:OFF[,OFF...]    flash offsets that never take a write
                            read-length:N         parameter bytes of a read reply (132 is right)
  --no-input-pacing       hand the PC's bytes to the target at once instead of at
                          the line's rate

Control:
  Command lines on standard input: on, off, unplug, replug, quit,
  send TEXT (TEXT and CR LF go out on the line), hex BYTES (e.g. hex 5A 03 A1 A2 69).
  --quit-on-eof           stop at the end of standard input (otherwise it is
                          just no longer read)
  --no-stdin              do not read standard input at all
  --no-parent-watch       keep running when the parent process ends (by default
                          the simulator stops when it is handed to another parent)
  -v, --verbose           report events on standard error
  -h, --help              show this text

The simulator stops cleanly on quit, SIGTERM, SIGINT, SIGHUP and SIGPIPE.

Exit codes:
  0  stopped on request (quit, signal, end of input with --quit-on-eof, parent gone)
  1  failure: the pty, the link or the path file could not be set up
  2  bad command line, unreadable or empty script
)";
}

}  // namespace sim
