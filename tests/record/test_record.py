"""qor-record end to end: the real program against the simulated gauge
(qor-gauge-sim) on a pseudo-terminal, each test in a temporary folder.

The expected texts come from a model of the gauge line parser and the unit
conversions written here from their definitions (exact fractions), not from
the program's code. Nothing sleeps for a fixed time to let something happen:
every wait polls for the condition it needs.
"""

import csv
import datetime
import io
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import qor  # noqa: E402  (programs, simulator, temporary folders, wait_until)

UNITS = ["Bar", "Psi", "Kg/cm2", "Mpa", "Kpa"]  # display units 1..5
SUFFIXES = {"BAR": 1, "psi": 2, "Kg/": 3, "MPa": 4}

# Thousandths of the source unit -> millionths of the display unit: an int is
# an exact multiplication, a text the decimal factor rounded to a double.
CONVERT = {
    1: [1000, "14503.774", "1019.7162", 100, 100000],
    2: ["68.9475729", 1000, "70.306958", "6.89475729", "6894.75729"],
    3: ["980.665", "14223.344", 1000, "98.0665", "98066.5"],
    4: [10000, "145037.74", "10197.162", 1000, 1000000],
}
# Thousandths of the display unit -> thousandths of a psi.
TO_PSI = ["14.5037738", 1, "14.2233433", "145.0377378", "0.1450377378"]

HEADER = b"sample,time,elapsed_s,pressure,unit\r\n"
TZ = "Asia/Taipei"  # +08:00 all year
OFFSET = datetime.timedelta(hours=8)


def product(value, factor):
    """trunc(value x factor) as the program computes it: an exact integer
    product, or the product with the double nearest to a decimal factor in a
    64-bit significand, truncated. The model takes the exact product, so it
    refuses values where the two could differ (an integer within the rounding)."""
    if isinstance(factor, int):
        return value * factor
    exact = Fraction(value) * Fraction(float(factor))
    whole = exact.numerator // exact.denominator
    if exact != whole and (whole + 1 - exact) <= exact / 2 ** 62:
        raise AssertionError("the model cannot tell %d x %s" % (value, factor))
    return whole


def parse_reading(line, unit):
    """(value text, whole psi) of a gauge reading line such as -12.05psi, or
    None for a line that is no reading."""
    m = re.match(r"(-?)(\d+)\.(\d+)(BAR|psi|Kg/|MPa)", line)
    if not m:
        return None
    sign, whole, fraction, suffix = m.groups()
    thousandths = int(whole) * 1000 + int((fraction + "00")[:3])
    milli = product(thousandths, CONVERT[SUFFIXES[suffix]][unit - 1]) // 1000
    digits = ("%03d" % (milli % 1000)).rstrip("0") or "0"
    text = "%s%d.%s %s" % (sign, milli // 1000, digits, UNITS[unit - 1])
    psi = product(milli, TO_PSI[unit - 1]) // 1000
    return text, -psi if sign else psi


def trigger_milli_psi(level, unit):
    whole, _, fraction = level.partition(".")
    milli = int(whole or "0") * 1000 + int((fraction + "00")[:2]) * 10
    return product(milli, TO_PSI[unit - 1])


def read_csv(path):
    """The rows of a CSV file after checking its bytes: no BOM, the header,
    CR LF after every line (so no half line), read by Python's csv module."""
    with open(path, "rb") as f:
        data = f.read()
    assert data.startswith(HEADER), data[:60]
    assert data.endswith(b"\r\n"), data[-60:]
    assert b"\n" not in data.replace(b"\r\n", b""), "a line ends without CR"
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    assert rows[0] == ["sample", "time", "elapsed_s", "pressure", "unit"], rows[0]
    for r in rows[1:]:
        assert len(r) == 5, r
    return rows[1:]


def log_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data == b"" or data.endswith(b"\r\n"), data[-60:]
    return data.decode("utf-8").split("\r\n")[:-1]


class Recorder:
    """qor-record in the test's folder; standard error goes to a file (or a
    terminal) that the test reads."""

    def __init__(self, test, args, env=None, stdout=subprocess.DEVNULL, stderr=None, preexec_fn=None):
        test.runs = getattr(test, "runs", 0) + 1
        self.err_path = test.path("record-%d.err" % test.runs)
        self._err = open(self.err_path, "wb") if stderr is None else None
        environment = dict(os.environ, TZ=TZ, LC_ALL="C.UTF-8")
        environment.update(env or {})
        self.proc = subprocess.Popen([qor.binary("qor-record")] + list(args), cwd=test.workdir, stdout=stdout,
                                     stderr=self._err if stderr is None else stderr, env=environment,
                                     start_new_session=True, preexec_fn=preexec_fn)
        test.addCleanup(self.stop)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_stderr(self, text):
        qor.wait_until(lambda: text in self.stderr() or self.proc.poll() is not None, what=repr(text))
        self.assert_stderr(text)

    def assert_stderr(self, text):
        if text not in self.stderr():
            raise AssertionError("%r not on standard error: %r" % (text, self.stderr()))

    def wait(self, timeout=qor.DEFAULT_TIMEOUT):
        return self.proc.wait(timeout=timeout * qor.TIME_SCALE)

    def stop(self):
        qor.stop_process(self.proc)
        if self._err:
            self._err.close()


def read_pending(fd):
    """What the master side of a pseudo-terminal holds now, without waiting."""
    out = b""
    while select.select([fd], [], [], 0)[0]:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    return out


def rows_written(path):
    """Whole CSV rows in the file so far (header not counted)."""
    try:
        with open(path, "rb") as f:
            return max(0, f.read().count(b"\r\n") - 1)
    except FileNotFoundError:
        return 0


class RecordTestCase(qor.E2ETestCase):
    def gauge(self, lines, period="20", name="gauge"):
        """The simulated gauge sending `lines` in a loop, one every `period` ms,
        after its range line (400 bar) once a program holds the port; its
        script restarts with every power-on."""
        script = self.write_file(name + ".txt", "".join(line + "\n" for line in lines))
        return self.start_simulator("--period", period, "--script", script, name=name)

    def record(self, args, **kwargs):
        return Recorder(self, args, **kwargs)

    def wait_rows(self, rec, path, count):
        qor.wait_until(lambda: rows_written(path) >= count or rec.proc.poll() is not None,
                       what="%d rows in %s" % (count, path))
        self.assertGreaterEqual(rows_written(path), count, rec.stderr())

    def check_times(self, rows):
        """Local times with the zone's offset, in order, near now; elapsed_s
        counted from the first row."""
        times = [datetime.datetime.fromisoformat(r[1]) for r in rows]
        for r, t in zip(rows, times):
            self.assertRegex(r[1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+08:00$")
            self.assertEqual(t.utcoffset(), OFFSET)
            self.assertEqual(r[2], "%.3f" % (t - times[0]).total_seconds())
        self.assertEqual(times, sorted(times))
        now = datetime.datetime.now(datetime.timezone.utc)
        self.assertLess(abs((times[-1] - now).total_seconds()), 120)


# Readings in all four suffixes, with lines that are no readings among them:
# rejected ones and a range line.
MIXED = ["12.5psi", "-0.050BAR", "250.0BAR", "1.234MPa", "35.690Kg/cm2", "----", " 35METER", "1) x",
         "100.0psi", "-12.05psi", "0.7BAR", "7.5Kg/", "-0.000psi", "4321.1234MPa"]
MIXED_READINGS = [line for line in MIXED if parse_reading(line, 2)]


class RowsEqualTheParsedReadings(RecordTestCase):
    def test_every_display_unit(self):
        for unit in range(1, 6):
            with self.subTest(unit=UNITS[unit - 1]):
                sim = self.gauge(MIXED, name="gauge-%d" % unit)
                csv_path, log_path = self.path("u%d.csv" % unit), self.path("u%d.log" % unit)
                rec = self.record(["--port", sim.link, "--unit", UNITS[unit - 1].lower(),
                                   "--samples", str(len(MIXED_READINGS)), "--csv", csv_path, "--log", log_path])
                self.assertEqual(rec.wait(), 0, rec.stderr())
                sim.stop()

                expected = [parse_reading(line, unit)[0] for line in MIXED_READINGS]
                rows = read_csv(csv_path)
                self.assertEqual([r[0] for r in rows], [str(i) for i in range(len(expected))])
                self.assertEqual([r[3] + " " + r[4] for r in rows], expected)
                self.check_times(rows)

                # The log: the header, the range lines where they came, the texts.
                lines = log_lines(log_path)
                self.assertRegex(lines[0], r"^date:.+,time:.+ $")
                self.assertEqual(lines[1:], ["METER(Bar)= 400 "] + expected[:5] + ["METER(Bar)= 35 "] + expected[5:])
                self.assertNotIn("\r", rec.stderr())  # no status line off a terminal

    def test_csv_on_standard_output_and_in_the_users_locale(self):
        # The rows do not follow the locale (a point, never a comma); the log's
        # header does, as the window writes it.
        sim = self.gauge(MIXED)
        rec = self.record(["--port", sim.link, "--samples", "3", "--log", "memo.log"],
                          stdout=subprocess.PIPE, env={"LC_ALL": "", "LANG": "zh_TW.UTF-8"})
        out, _ = rec.proc.communicate(timeout=qor.DEFAULT_TIMEOUT * qor.TIME_SCALE)
        self.assertEqual(rec.proc.returncode, 0, rec.stderr())
        self.assertTrue(out.startswith(HEADER))
        rows = list(csv.reader(io.StringIO(out.decode(), newline="")))[1:]
        self.assertEqual([r[3] + " " + r[4] for r in rows], [parse_reading(x, 2)[0] for x in MIXED_READINGS[:3]])
        header = log_lines(self.path("memo.log"))[0]
        if os.environ.get("QOR_RECORD_LOCALE_CLOCK") == "1":
            self.assertRegex(header, r"^date:\d{4}/\d\d?/\d\d?,time:(上午|下午)\d\d?:\d\d:\d\d $")
        else:
            self.assertRegex(header, r"^date:\d{4}/\d\d/\d\d,time:\d\d:\d\d:\d\d $")


    def test_the_log_header_has_ascii_digits_in_every_script(self):
        # Locales that write numbers in digits of their own, with direction
        # marks in the date: the header's date and time are in ASCII digits.
        if os.environ.get("QOR_RECORD_LOCALE_CLOCK") != "1":
            self.skipTest("qor-record was built without the locale's clock")
        sim = self.gauge(["12.5psi"])
        expected = {"ar_EG": r"[0-9][0-9]?/[0-9][0-9]?/[0-9]{4},time:[0-9][0-9]?:[0-9][0-9]:[0-9][0-9] (ص|م)",
                    "fa_IR": r"[0-9]{4}/[0-9][0-9]?/[0-9][0-9]?,time:[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]",
                    "bn_BD": r"[0-9][0-9]?/[0-9][0-9]?/[0-9][0-9],time:[0-9][0-9]?:[0-9][0-9]:[0-9][0-9] (AM|PM)",
                    "my_MM": r"[0-9][0-9]-[0-9][0-9]-[0-9][0-9],time:[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]"}
        for locale, shape in expected.items():
            with self.subTest(locale=locale):
                log = locale + ".log"
                rec = self.record(["--port", sim.link, "--samples", "1", "--csv", "/dev/null", "--log", log],
                                  env={"LC_ALL": "", "LANG": locale + ".UTF-8"})
                self.assertEqual(rec.wait(), 0, rec.stderr())
                header = log_lines(self.path(log))[0]
                self.assertRegex(header, "^date:" + shape + " $")
                self.assertFalse(re.search("[\u200e\u200f\u061c\u202a-\u202e\u2066-\u2069]", header), header)


class WhichReadingsAreStored(RecordTestCase):
    RAMP = ["%d.5psi" % v for v in (-30, 5, 10, 20, 21, 22, 23, 24, 25, 26, 27, 28)]

    def recorded(self, *args, lines=None):
        sim = self.gauge(lines or self.RAMP)
        rec = self.record(["--port", sim.link, "--csv", "out.csv", "--log", "memo.log"] + list(args))
        self.assertEqual(rec.wait(), 0, rec.stderr())
        rows = read_csv(self.path("out.csv"))
        self.assertEqual([r[0] for r in rows], [str(i) for i in range(len(rows))])
        values = [r[3] + " " + r[4] for r in rows]
        # The log holds the same texts.
        self.assertEqual([line for line in log_lines(self.path("memo.log")) if " Psi" in line or " Bar" in line],
                         values)
        return values

    def test_every_nth_reading_after_the_start(self):
        lines = ["%d.25psi" % v for v in range(1, 30)]
        self.assertEqual(self.recorded("--every", "3", "--samples", "4", lines=lines),
                         ["3.25 Psi", "6.25 Psi", "9.25 Psi", "12.25 Psi"])

    def test_trigger_level_in_the_display_unit(self):
        # 1.5 bar is 21.755 psi: the window's trigger compares whole psi, so the
        # first reading of 21 psi or more fires it (20.5 psi does not).
        unit = 1
        level = trigger_milli_psi("1.5", unit)
        self.assertEqual(level, 21755)
        readings = [parse_reading(line, unit) for line in self.RAMP]
        first = next(i for i, (_, psi) in enumerate(readings) if psi >= 0 and psi >= level // 1000)
        self.assertEqual(self.RAMP[first], "21.5psi")
        expected = [text for text, _ in readings[first:first + 4]]
        self.assertEqual(self.recorded("--unit", "Bar", "--trigger", "1.5", "--samples", "4"), expected)

    def test_trigger_then_every_nth(self):
        self.assertEqual(self.recorded("--trigger", "22", "--every", "3", "--samples", "3"),
                         ["22.5 Psi", "25.5 Psi", "28.5 Psi"])

    def test_only_readings_below_zero_whole_psi_miss_a_level_of_zero(self):
        # The comparison is in whole psi: -0.5 psi reads as 0 psi and reaches
        # the level 0; -1.0 psi does not. Once fired, negative readings are stored.
        lines = ["-2.5psi", "-1.0psi", "-0.5psi", "-3.5psi"]
        self.assertEqual([parse_reading(line, 2)[1] for line in lines], [-2, -1, 0, -3])
        self.assertEqual(self.recorded("--trigger", "0", "--samples", "2", lines=lines), ["-0.5 Psi", "-3.5 Psi"])

    def test_duration_ends_the_recording(self):
        sim = self.gauge(["12.5psi"], "100")
        started = time.monotonic()
        rec = self.record(["--port", sim.link, "--duration", "1.5", "--csv", "out.csv"])
        self.assertEqual(rec.wait(), 0, rec.stderr())
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        rows = read_csv(self.path("out.csv"))
        self.assertGreater(len(rows), 0)
        self.assertLessEqual(float(rows[-1][2]), 1.5)
        rec.assert_stderr("(--duration reached)")


class Signals(RecordTestCase):
    def test_ctrl_c_sigterm_and_sighup_end_cleanly(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                sim = self.gauge(["12.5psi", "13.5psi"], name="gauge-" + sig.name)
                csv_path, log_path = self.path(sig.name + ".csv"), self.path(sig.name + ".log")
                rec = self.record(["--port", sim.link, "--csv", csv_path, "--log", log_path])
                self.wait_rows(rec, csv_path, 3)
                rec.proc.send_signal(sig)
                self.assertEqual(rec.wait(), 0, rec.stderr())
                rows = read_csv(csv_path)
                values = [line for line in log_lines(log_path) if line.endswith(" Psi")]
                self.assertEqual(values, [r[3] + " " + r[4] for r in rows])
                rec.assert_stderr("samples in ")
                sim.stop()

    def test_sigkill_leaves_whole_lines_only(self):
        # The gauge at the line's full rate; killed at several moments. A fresh
        # gauge each time, so that no line is cut by the port's opening.
        for attempt, count in enumerate((1, 7, 19, 40, 75)):
            with self.subTest(rows=count):
                sim = self.gauge(["%d.125psi" % v for v in range(100)], "1", name="gauge-%d" % attempt)
                csv_path, log_path = self.path("k%d.csv" % attempt), self.path("k%d.log" % attempt)
                rec = self.record(["--port", sim.link, "--csv", csv_path, "--log", log_path, "-q"])
                self.wait_rows(rec, csv_path, count)
                rec.proc.send_signal(signal.SIGKILL)
                rec.wait()
                rows = read_csv(csv_path)
                self.assertGreaterEqual(len(rows), count)
                for r in rows:
                    self.assertRegex(r[3], r"^\d+\.125$")
                values = log_lines(log_path)[1:]
                self.assertTrue(all(v.endswith(".125 Psi") or v.startswith("METER") for v in values), values)
                sim.stop()


class Unplug(RecordTestCase):
    def test_the_port_goes_away_and_comes_back(self):
        # The gauge at the line's full rate, so the unplug cuts a line short.
        lines = ["%d.5psi" % v for v in range(1, 3000)]
        sim = self.gauge(lines, "1")
        rec = self.record(["--port", sim.link, "--csv", "out.csv", "--log", "memo.log", "--quiet"])
        self.wait_rows(rec, self.path("out.csv"), 5)
        sim.send("unplug")
        rec.wait_stderr(sim.link + " went away; waiting for it to come back")
        qor.wait_until(lambda: not os.path.lexists(sim.link), what="the link to go")
        before = rows_written(self.path("out.csv"))
        sim.send("replug")
        rec.wait_stderr(sim.link + " is back; recording goes on")
        self.wait_rows(rec, self.path("out.csv"), before + 5)
        rec.proc.send_signal(signal.SIGINT)
        self.assertEqual(rec.wait(), 0, rec.stderr())

        # One run in the same files: numbered on, the gauge's lines start again
        # after its power-on, and nothing cut by the unplug is glued together.
        rows = read_csv(self.path("out.csv"))
        self.assertEqual([r[0] for r in rows], [str(i) for i in range(len(rows))])
        values = [r[3] + " " + r[4] for r in rows]
        texts = [line.replace("psi", " Psi") for line in lines]
        after = values.index("1.5 Psi", 1)
        self.assertEqual(after, before)
        self.assertEqual(values[:after], texts[:after])
        self.assertEqual(values[after:], texts[:len(values) - after])
        self.check_times(rows)
        log = log_lines(self.path("memo.log"))
        self.assertEqual(len([line for line in log if line.startswith("date:")]), 1)
        self.assertEqual([line for line in log if line.startswith("METER")], ["METER(Bar)= 400 "] * 2)
        self.assertNotIn("recording from", rec.stderr())  # --quiet keeps only the notices


class Failures(RecordTestCase):
    def test_wrong_command_lines_exit_2_and_touch_nothing(self):
        os.mkdir(self.path("sub"))
        cases = [
            (["--bogus"], "unknown option --bogus"),
            (["--unit", "inch"], "bad value for --unit: 'inch'"),
            (["--every", "0"], "bad value for --every"),
            (["--trigger", "1.234"], "at most two decimals"),
            (["--samples"], "--samples needs a value"),
            (["--duration", "soon"], "bad value for --duration"),
            (["extra"], "unexpected argument 'extra'"),
            (["--unit", "Bar", "--trigger", "300000"], "too large: at most 296127.57 Bar"),
            # The same file twice, by another spelling, before either exists.
            (["--log", "./sub/../out.csv"], "--csv and --log name the same file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rec = self.record(["--csv", "out.csv", "--port", "/nonexistent"] + args, stdout=subprocess.PIPE)
                out, _ = rec.proc.communicate(timeout=qor.DEFAULT_TIMEOUT)
                self.assertEqual(rec.proc.returncode, 2)
                rec.assert_stderr(message)
                rec.assert_stderr("Try 'qor-record --help'")
                self.assertEqual(out, b"")
                self.assertFalse(os.path.exists(self.path("out.csv")))

    def test_help_and_version(self):
        for args, text in ((["--help"], "--duration SECONDS"), (["-h"], "Exit status"), (["--version"], "qor-record ")):
            rec = self.record(args, stdout=subprocess.PIPE)
            out, _ = rec.proc.communicate(timeout=qor.DEFAULT_TIMEOUT)
            self.assertEqual(rec.proc.returncode, 0)
            self.assertIn(text, out.decode())

    def test_a_port_that_cannot_be_opened_exits_8(self):
        cases = [
            (self.path("missing"), "cannot open %s: open: No such file or directory" % self.path("missing")),
            ("/dev/null", "cannot open /dev/null: not a serial device"),
        ]
        for port, message in cases:
            with self.subTest(port=port):
                rec = self.record(["--port", port, "--csv", "out.csv"])
                self.assertEqual(rec.wait(), 8)
                rec.assert_stderr(message)
                self.assertFalse(os.path.exists(self.path("out.csv")))

    def test_permission_denied_names_the_dialout_group(self):
        # The gauge's pty made unreadable for the user qor-record runs as
        # (root runs it as nobody, since root may open anything).
        sim = self.gauge(["1.5psi"])
        slave = os.path.realpath(sim.link)
        command = []
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
            probe = subprocess.run(command + [qor.binary("qor-record"), "--version"], capture_output=True)
            if probe.returncode != 0:
                self.skipTest("qor-record cannot be run as nobody from its build folder")
            os.chmod(self.workdir, 0o755)
            os.chmod(slave, 0o600)
        else:
            os.chmod(slave, 0)
        proc = subprocess.run(command + [qor.binary("qor-record"), "--port", sim.link, "--csv", "/dev/null"],
                              capture_output=True, timeout=qor.DEFAULT_TIMEOUT, cwd=self.workdir)
        self.assertEqual(proc.returncode, 8, proc.stderr)
        err = proc.stderr.decode()
        self.assertIn("cannot open %s: open: Permission denied" % sim.link, err)
        self.assertIn("dialout", err)

    def test_an_output_that_cannot_be_written_exits_10(self):
        sim = self.gauge(["1.5psi"])
        os.mkdir(self.path("folder"))
        cases = [
            (["--csv", self.path("folder")], "cannot write %s: Is a directory" % self.path("folder")),
            (["--csv", self.path("none/out.csv")], "cannot write %s: No such file or directory" % self.path("none/out.csv")),
            (["--csv", "/dev/full"], "cannot write /dev/full: No space left on device"),
            (["--csv", "out.csv", "--log", self.path("none/memo.log")], self.path("none/memo.log")),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                rec = self.record(["--port", sim.link] + args)
                self.assertEqual(rec.wait(), 10, rec.stderr())
                rec.assert_stderr(message)

    def test_an_output_that_fails_during_the_run_exits_10(self):
        sim = self.gauge(["1.5psi"])
        rec = self.record(["--port", sim.link, "--csv", "out.csv", "--log", "memo.log"])
        self.wait_rows(rec, self.path("out.csv"), 2)
        # The log's name taken over by a link to a folder (in one step, so that
        # no write comes in between): its next line cannot be appended.
        os.mkdir(self.path("folder"))
        os.symlink("folder", self.path("memo.log.new"))
        os.replace(self.path("memo.log.new"), self.path("memo.log"))
        self.assertEqual(rec.wait(), 10, rec.stderr())
        rec.assert_stderr("memo.log")
        read_csv(self.path("out.csv"))

    def test_a_reader_that_goes_away_exits_10(self):
        sim = self.gauge(["1.5psi"])
        rec = self.record(["--port", sim.link], stdout=subprocess.PIPE)
        self.assertEqual(rec.proc.stdout.read(len(HEADER)), HEADER)
        rec.proc.stdout.close()
        self.assertEqual(rec.wait(), 10, rec.stderr())
        rec.assert_stderr("cannot write standard output: Broken pipe")


class OutputFaults(RecordTestCase):
    FAST = ["%d.125psi" % v for v in range(100)]

    def assert_whole(self, csv_path=None, log_path=None):
        """Each file ends with its last whole row or line: CR LF at the end
        and every value complete (the gauge sends only x.125 psi)."""
        if csv_path:
            for r in read_csv(csv_path):
                self.assertRegex(r[3], r"^\d+\.125$")
        if log_path:
            for line in log_lines(log_path)[1:]:
                self.assertTrue(re.match(r"^\d+\.125 Psi$", line) or line == "METER(Bar)= 400 ", line)

    def test_a_file_that_can_grow_no_further_keeps_whole_rows_and_lines(self):
        # A file size limit cuts a write short as a full disk does; the CSV
        # (rows of 45 bytes) reaches it first, or the log alone when the CSV
        # goes to standard output.
        limit = 4000 + 23

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for name, args in (("csv", ["--csv", "out.csv", "--log", "a.log"]), ("log", ["--log", "b.log"])):
            with self.subTest(full=name):
                sim = self.gauge(self.FAST, "1", name="gauge-" + name)
                rec = self.record(["--port", sim.link, "-q"] + args, preexec_fn=limited)
                self.assertEqual(rec.wait(), 10, rec.stderr())
                rec.assert_stderr("File too large")
                if name == "csv":
                    self.assert_whole(self.path("out.csv"), self.path("a.log"))
                    self.assertGreater(os.path.getsize(self.path("out.csv")), limit - 50)
                else:
                    self.assert_whole(log_path=self.path("b.log"))
                    self.assertGreater(os.path.getsize(self.path("b.log")), limit - 15)
                sim.stop()

    def test_a_full_disk_keeps_whole_rows_and_lines(self):
        # Both files on a 16 KiB tmpfs in a mount namespace of their own (root
        # only); the files are copied out before the namespace goes.
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("mounting a tmpfs needs root and unshare")
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs -o size=16k none \"$1\"", "sh", self.workdir], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: %s" % probe.stderr.decode(errors="replace"))
        sim = self.gauge(self.FAST, "1")
        disk, kept = self.path("disk"), self.path("kept")
        os.mkdir(disk)
        os.mkdir(kept)
        script = ('mount -t tmpfs -o size=16k none "$1" || exit 99; shift 2; "$@"; rc=$?; '
                  'cp "$0"/out.csv "$0"/memo.log "$KEPT"/; exit $rc')
        env = dict(os.environ, TZ=TZ, LC_ALL="C.UTF-8", KEPT=kept)
        run = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, disk, disk,
                              "--", qor.binary("qor-record"), "--port", sim.link, "-q",
                              "--csv", os.path.join(disk, "out.csv"), "--log", os.path.join(disk, "memo.log")],
                             capture_output=True, env=env, timeout=qor.DEFAULT_TIMEOUT * 3 * qor.TIME_SCALE)
        self.assertEqual(run.returncode, 10, run.stderr)
        self.assertIn(b"No space left on device", run.stderr)
        self.assert_whole(os.path.join(kept, "out.csv"), os.path.join(kept, "memo.log"))

    def test_a_bad_log_leaves_an_existing_csv_as_it_was(self):
        sim = self.gauge(["1.5psi"])
        old = b"sample,time,elapsed_s,pressure,unit\r\n0,2026-01-01T00:00:00.000+08:00,0.000,1,Psi\r\n"
        with open(self.path("old.csv"), "wb") as f:
            f.write(old)
        for csv_name in ("old.csv", "new.csv"):
            with self.subTest(csv=csv_name):
                rec = self.record(["--port", sim.link, "--csv", csv_name, "--log", self.path("none/memo.log")])
                self.assertEqual(rec.wait(), 10, rec.stderr())
                rec.assert_stderr("none/memo.log")
        with open(self.path("old.csv"), "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertFalse(os.path.exists(self.path("new.csv")))  # created for the run, removed again

    def test_the_log_on_devices_and_pipes(self):
        # Nothing to force to a disk there: the recording goes on.
        sim = self.gauge(["1.5psi", "2.5psi"])
        for log in ("/dev/null", "/dev/stdout", "/dev/stderr"):
            with self.subTest(log=log):
                run = subprocess.run([qor.binary("qor-record"), "--port", sim.link, "--samples", "3", "-q",
                                      "--csv", "out.csv", "--log", log], capture_output=True, cwd=self.workdir,
                                     timeout=qor.DEFAULT_TIMEOUT * qor.TIME_SCALE)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(len(read_csv(self.path("out.csv"))), 3)
                shown = {"/dev/stdout": run.stdout, "/dev/stderr": run.stderr}.get(log)
                if shown is not None:
                    self.assertEqual(shown.count(b" Psi\r\n"), 3, shown)

    def test_a_fifo_without_a_reader_ends_the_run_at_once(self):
        sim = self.gauge(["1.5psi"])
        os.mkfifo(self.path("pipe"))
        for args in (["--csv", "out.csv", "--log", "pipe"], ["--csv", "pipe"]):
            with self.subTest(args=args):
                rec = self.record(["--port", sim.link, "--duration", "60"] + args)
                self.assertEqual(rec.wait(timeout=10), 10, rec.stderr())
                rec.assert_stderr("pipe")
                rec.assert_stderr("no program is reading this FIFO")

    def test_a_fifo_with_a_reader_takes_the_log(self):
        sim = self.gauge(["1.5psi", "2.5psi"])
        os.mkfifo(self.path("pipe"))
        reader = os.open(self.path("pipe"), os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        rec = self.record(["--port", sim.link, "--samples", "2", "--csv", "out.csv", "--log", "pipe"])
        self.assertEqual(rec.wait(), 0, rec.stderr())
        text = os.read(reader, 65536).decode()
        self.assertRegex(text, r"^date:.+,time:.+ \r\nMETER\(Bar\)= 400 \r\n1\.5 Psi\r\n2\.5 Psi\r\n$")


class ClosedStandardDescriptors(RecordTestCase):
    def test_closed_descriptors_hold_dev_null_not_the_port(self):
        sim = self.gauge(["1.5psi"], "50")

        def close_all():
            for fd in (0, 1, 2):
                os.close(fd)

        rec = self.record(["--port", sim.link, "--csv", "out.csv", "--log", "memo.log"], preexec_fn=close_all)
        self.wait_rows(rec, self.path("out.csv"), 3)
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (rec.proc.pid, fd)), "/dev/null")
        rec.proc.send_signal(signal.SIGINT)
        self.assertEqual(rec.wait(), 0)
        read_csv(self.path("out.csv"))

    def test_a_closed_standard_output_cannot_take_the_csv(self):
        sim = self.gauge(["1.5psi"])
        rec = self.record(["--port", sim.link, "--samples", "3"], preexec_fn=lambda: os.close(1))
        self.assertEqual(rec.wait(), 10, rec.stderr())
        rec.assert_stderr("cannot write standard output: Bad file descriptor")


class ThePortIsLeftFree(RecordTestCase):
    def test_an_ordinary_user_records_twice_from_one_port(self):
        # Exclusive use is given up at the close; on a pseudo-terminal it would
        # outlive the run and keep the next one out. Root passes exclusive use,
        # so root runs qor-record as nobody.
        sim = self.gauge(["1.5psi"])
        command = []
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
            probe = subprocess.run(command + [qor.binary("qor-record"), "--version"], capture_output=True)
            if probe.returncode != 0:
                self.skipTest("qor-record cannot be run as nobody from its build folder")
            os.chmod(self.workdir, 0o777)
        os.chmod(os.path.realpath(sim.link), 0o666)
        for run in range(2):
            with self.subTest(run=run):
                proc = subprocess.run(command + [qor.binary("qor-record"), "--port", sim.link, "--samples", "2",
                                                 "--csv", "/dev/null"],
                                      capture_output=True, timeout=qor.DEFAULT_TIMEOUT, cwd=self.workdir)
                self.assertEqual(proc.returncode, 0, proc.stderr)


class StatusLine(RecordTestCase):
    def terminal_output(self, args):
        """Standard error on a pseudo-terminal: what it shows until three rows
        are written and qor-record has ended after a Ctrl-C."""
        master, slave = os.openpty()
        sim = self.gauge(["12.5psi"], "50")
        rec = self.record(["--port", sim.link, "--csv", "out.csv"] + args, stderr=slave)
        os.close(slave)
        seen = b""

        def read_more():
            nonlocal seen
            seen += read_pending(master)

        def rows():
            read_more()
            return rows_written(self.path("out.csv")) >= 3 or rec.proc.poll() is not None

        qor.wait_until(rows, what="three rows")
        if not args:
            # The status line is redrawn at least once a second.
            qor.wait_until(lambda: read_more() or re.search(rb"\| \d+ samples \|", seen), what="the status line")
        rec.proc.send_signal(signal.SIGINT)
        self.assertEqual(rec.wait(), 0)
        read_more()
        os.close(master)
        return seen.decode("utf-8", "replace")

    def test_one_line_redrawn_in_place_on_a_terminal(self):
        out = self.terminal_output([])
        self.assertRegex(out, r"\r12\.5 Psi \| \d+ samples? \| 00:00:\d\d \| recording\x1b\[K")
        # The line is ended before the summary.
        self.assertRegex(out, r"recording\x1b\[K\r?\nqor-record: \d+ samples in ")

    def test_quiet_shows_no_status_line(self):
        out = self.terminal_output(["--quiet"])
        self.assertNotIn("samples", out)
        self.assertNotIn("\x1b[K", out)


if __name__ == "__main__":
    qor.main()
