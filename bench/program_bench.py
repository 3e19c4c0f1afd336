#!/usr/bin/env python3
"""Benchmarks of the real programs, each figure measured beside its reference
in the same run. Every figure ends with one line "RESULT {json}" that
bench/report.py turns into a row of the Markdown table.

  program_bench.py latency  [--samples N]     reading-to-screen latency
  program_bench.py startup  [--runs N]        start-up with a 100,000-line memo.log
  program_bench.py memory   [--lines N] [--rate R]  resident size after N received lines
  program_bench.py idle     [--seconds S]     CPU used by the idle program
  program_bench.py recording [--seconds S]    CPU used while recording at the gauge's rate
  program_bench.py isp      [--size BYTES]    firmware update over the simulated target

QOR_BIN_DIR must name the folder holding qor-datalogger, qor-gauge-sim and
qor-flash. The program runs on Qt's offscreen platform.
"""
import argparse
import json
import random
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "faults"))
import qor_harness as h  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def result(**fields):
    print("RESULT " + json.dumps(fields), flush=True)


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = (len(s) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def cpu_seconds(pid):
    """utime + stime of a running process, from /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Session:
    """A temporary folder with a gauge port and the program on it; with
    args.wine_exe the Windows window under Wine instead (its prefix's COM5
    mapped to the port; an X display is needed, e.g. under xvfb-run)."""

    def __init__(self, main_page=True, args=None):
        self.dir = tempfile.mkdtemp(prefix="qor-bench-")
        xdg = os.path.join(self.dir, "xdg")
        os.mkdir(xdg, 0o700)
        self.pty = h.GaugePty(os.path.join(self.dir, "gauge"))
        self.com = None
        self.wine = getattr(args, "wine_exe", None)
        if self.wine:
            prefix = os.environ.get("WINEPREFIX") or os.path.abspath(args.wine_prefix)
            self.env = {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "LC_ALL": "C.UTF-8"}
            self.com = os.path.join(prefix, "dosdevices", "com5")
            if os.path.lexists(self.com):
                os.unlink(self.com)
            os.symlink(self.pty.link, self.com)
            self.program = h.client.Program([args.wine, self.wine, "--port", "COM5", "--automation"], cwd=self.dir,
                                            env=self.env, platform=None,
                                            stderr_path=os.path.join(self.dir, "program.stderr"),
                                            timeout=h.DEFAULT_TIMEOUT)
        else:
            self.program = h.Program(self.dir, [self.pty.link], env={"XDG_RUNTIME_DIR": xdg})
        if main_page:
            h.connect_and_enter_main_page(self.program, self.pty)
        else:
            self.program.wait_until(lambda d: d.int("portOpen") == 1, what="the port to be opened")

    def close(self):
        try:
            self.program.quit(10)
        except h.ProgramError:
            pass
        self.program.close()
        self.pty.close()
        if self.com and os.path.lexists(self.com):
            os.unlink(self.com)
        shutil.rmtree(self.dir, ignore_errors=True)

    def wineserver_pid(self):
        """The wineserver of this session's prefix (found by its environment)."""
        want = ("WINEPREFIX=" + self.env["WINEPREFIX"]).encode()
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if not f.read().startswith("wineserver"):
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if want in f.read().split(b"\0"):
                        return int(pid)
            except OSError:
                continue
        return None


# ---------------------------------------------------------------- 2. latency

def dump_rtt(program):
    t = time.perf_counter()
    d = program.dump()
    return time.perf_counter() - t, d


def bench_latency(args):
    """From the moment a reading line is written into the port until the
    window's LabelNowData shows it (a run is in progress, so the line goes
    through the pump, ParseLine, the run's sample storage, the log file and
    the chart). The program has no clock of its own to ask, so the time is
    taken outside: t0 just before the line is written into the pty, t1 when
    the answer to the first `dump` that shows the new text has been read; the
    dumps are sent back to back. t1 - t0 is an upper bound of the latency; it
    holds up to one dump round trip of polling on top of it. Right before each
    line one dump round trip is measured alone (same window state, so the
    same size of answer), and the estimate is t1 - t0 minus that round trip
    (never below 0): a lower bound when the change landed just after a dump
    was taken, so the true latency lies between the two. A random pause of
    0 to 20 ms before each line keeps the lines out of step with the timer."""
    s = Session(args=args)
    try:
        p = s.program
        est, upper, rtts = [], [], []
        rng = random.Random(7)
        i = 0
        per_run = 400  # below the 901 samples that end a run
        while i < args.samples:
            p.command("click Button4")
            p.wait_until(lambda d: d.int("recording") == 1, what="the run to start")
            for _ in range(min(per_run, args.samples - i)):
                line, text = h.reading_line(100000 + i)
                rtt, _ = dump_rtt(p)
                # A random pause, so that lines do not arrive in step with
                # the timer (the previous line was seen right after a tick).
                time.sleep(rng.uniform(0, 0.02))
                t0 = time.perf_counter()
                s.pty.write(line)
                while True:
                    d = p.dump()
                    t1 = time.perf_counter()
                    if d.controls["LabelNowData"].caption == text:
                        break
                    if t1 - t0 > 10:
                        raise h.ProgramError("line %r never shown" % text)
                rtts.append(rtt)
                upper.append(t1 - t0)
                est.append(max(0.0, t1 - t0 - rtt))
                i += 1
            p.command("click Button4")
            p.wait_until(lambda d: d.int("recording") == 0, what="the run to end")
        tick = 0.010
        med, p99 = statistics.median(est), percentile(est, 99)
        print("latency: %d lines; dump round trip median %.2f ms; t1-t0 median %.2f ms, p99 %.2f ms; "
              "estimate median %.2f ms, p99 %.2f ms" % (len(est), statistics.median(rtts) * 1e3,
                                                         statistics.median(upper) * 1e3,
                                                         percentile(upper, 99) * 1e3, med * 1e3, p99 * 1e3))
        who = " (Windows window under Wine)" if s.wine else ""
        result(figure="Reading-to-screen latency%s (median)" % who, value=med * 1e3, unit="ms",
               reference=tick * 1e3, reference_name="one Timer1 tick", ratio=med / tick,
               notes="bounds %.2f..%.2f ms; %d lines" % (med * 1e3, statistics.median(upper) * 1e3, len(est)))
        result(figure="Reading-to-screen latency%s (99th percentile)" % who, value=p99 * 1e3, unit="ms",
               reference=tick * 1e3, reference_name="one Timer1 tick", ratio=p99 / tick,
               notes="upper bound %.2f ms" % (percentile(upper, 99) * 1e3))
    finally:
        s.close()


# ---------------------------------------------------------------- 3. start-up

def write_big_log(path, lines):
    with open(path, "wb") as f:
        f.write(b"Chinese\r\ndate:2026-01-01,time:08:00:00 \r\n")
        body = []
        for i in range(lines - 2):
            body.append(h.reading_line(i)[1].encode() + b"\r\n")
        f.write(b"".join(body))


def start_once(log_source, expect_kept=True):
    d = tempfile.mkdtemp(prefix="qor-bench-start-")
    xdg = os.path.join(d, "xdg")
    os.mkdir(xdg, 0o700)
    try:
        if log_source:
            shutil.copyfile(log_source, os.path.join(d, "memo.log"))
        t0 = time.perf_counter()
        p = h.Program(d, env={"XDG_RUNTIME_DIR": xdg})
        p.dump(timeout=120)
        elapsed = time.perf_counter() - t0
        peak = rss_kib(p.proc.pid, "VmHWM")
        p.quit(20)
        p.close()
        kept = log_source and os.path.getsize(os.path.join(d, "memo.log")) == os.path.getsize(log_source)
        if log_source and kept != expect_kept:
            raise RuntimeError("memo.log was %s at start-up" % ("kept" if kept else "rewritten"))
        return elapsed, peak
    finally:
        shutil.rmtree(d, ignore_errors=True)


def bench_startup(args):
    """Time from spawning the program to the answer of its first `dump` (the
    window exists and the event loop runs), with a memo.log of exactly 100,000
    lines (the most that is read without starting the file afresh) against an
    empty folder. The runs alternate; medians are compared. With --lines a
    longer log can be tried (one of more than 100,000 lines is started afresh
    at start-up, after it has been read)."""
    work = tempfile.mkdtemp(prefix="qor-bench-log-")
    try:
        big = os.path.join(work, "memo.log")
        write_big_log(big, args.lines)
        kept = args.lines <= 100000
        start_once(None)  # warm the file cache for the program and its libraries
        with_log, without, peaks = [], [], []
        for _ in range(args.runs):
            without.append(start_once(None)[0])
            t, peak = start_once(big, kept)
            with_log.append(t)
            peaks.append(peak)
        m1, m0 = statistics.median(with_log), statistics.median(without)
        print("start-up: with log %s; without %s" % (["%.0f" % (x * 1e3) for x in with_log],
                                                      ["%.0f" % (x * 1e3) for x in without]))
        result(figure="Start-up to the first answered dump, %s-line memo.log" % format(args.lines, ","),
               value=m1 * 1e3, unit="ms",
               reference=m0 * 1e3, reference_name="no memo.log", ratio=m1 / m0,
               notes="median of %d runs each; log %.1f MB; peak RSS %d KiB" % (
                   args.runs, os.path.getsize(big) / 1e6, max(peaks)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- 6. memory

def feed(pty, first, count, rate=None, batch=5000):
    """Writes reading lines first .. first + count - 1; as fast as the pty
    takes them, or at `rate` lines a second."""
    if rate:
        batch = max(1, int(rate / 20))
    t0 = time.monotonic()
    i = first
    end = first + count
    while i < end:
        n = min(batch, end - i)
        pty.write(b"".join(h.reading_line(k)[0] for k in range(i, i + n)))
        i += n
        if rate:
            delay = t0 + (i - first) / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)


def settle(program, pty, marker_index):
    """Sends one marked line and waits until it is shown, so everything
    written before has been taken from the port."""
    line, text = h.reading_line(marker_index)
    deadline = time.monotonic() + 60
    while True:
        pty.write(b"\r\n" + line)
        try:
            program.wait_until(lambda d: d.state["valueText"] == text, 3, what="the marker line")
            return
        except h.ProgramError:
            if time.monotonic() > deadline:
                raise


def bench_memory(args):
    """Resident size of the program after args.lines reading lines written
    into its port, against its size after the first 1,000. The lines are
    written straight into a pty we own, without the line's pacing: by default
    as fast as the pty takes them, so that most of them overrun the 8 KiB
    receive ring (the pump takes 1000 bytes a tick), which is how the program
    meets a flood; with --rate at a pace the pump keeps up with, so that every
    line goes through ParseLine and the diagnostic memo. The main page is
    shown and no run is active."""
    s = Session()
    try:
        p, pid = s.program, s.program.proc.pid
        feed(s.pty, 0, 1000, args.rate)
        settle(p, s.pty, 10 ** 7)
        rss_1k = rss_kib(pid)
        t0 = time.perf_counter()
        done = 1000
        step = 100000
        samples = []
        while done < args.lines:
            n = min(step, args.lines - done)
            feed(s.pty, done, n, args.rate)
            done += n
            settle(p, s.pty, 10 ** 7 + done)
            samples.append((done, rss_kib(pid)))
        feed_time = time.perf_counter() - t0
        rss_end = rss_kib(pid)
        hwm = rss_kib(pid, "VmHWM")
        how = "at %d lines/s" % args.rate if args.rate else "at pty speed"
        print("memory (%s): RSS after 1000 lines %d KiB; along the way %s; peak %d KiB; %d lines in %.1f s" %
              (how, rss_1k, ", ".join("%dk:%d" % (n // 1000, r) for n, r in samples), hwm, args.lines,
               feed_time))
        result(figure="Resident size after %s lines fed %s" % (format(args.lines, ","), how), value=rss_end,
               unit="KiB", reference=rss_1k, reference_name="after 1,000 lines", ratio=rss_end / rss_1k,
               notes="peak %d KiB; fed in %.1f s" % (hwm, feed_time))
    finally:
        s.close()


# ---------------------------------------------------------------- 7. idle CPU

def bench_idle(args):
    """CPU time (user + system, /proc/<pid>/stat) the program uses while it
    shows the main page (or with --page start the start page) with the port
    open and nothing arriving, over args.seconds of wall time. Nothing talks
    to the program meanwhile."""
    s = Session(main_page=args.page == "main", args=args)
    try:
        pid = s.program.proc.pid
        time.sleep(2)  # let the start settle
        server = s.wineserver_pid() if s.wine else None
        c0, t0 = cpu_seconds(pid), time.perf_counter()
        w0 = cpu_seconds(server) if server else 0.0
        time.sleep(args.seconds)
        c1, t1 = cpu_seconds(pid), time.perf_counter()
        w1 = cpu_seconds(server) if server else 0.0
        s.program.dump()  # still answering
        cpu, wall, wine = c1 - c0, t1 - t0, w1 - w0
        if s.wine:
            print("idle: window %.2f s and wineserver %.2f s CPU in %.1f s" % (cpu, wine, wall))
            result(figure="CPU of the idle Windows window under Wine on the %s page, wineserver included" % args.page,
                   value=cpu + wine, unit="s", reference=wall, reference_name="wall time",
                   ratio=(cpu + wine) / wall,
                   notes="window %.2f s, wineserver %.2f s; clock tick %d Hz" % (cpu, wine, TICKS))
        else:
            print("idle: %.2f s CPU in %.1f s" % (cpu, wall))
            result(figure="CPU of the idle program on the %s page" % args.page, value=cpu, unit="s", reference=wall,
                   reference_name="wall time", ratio=cpu / wall, notes="clock tick %d Hz" % TICKS)
    finally:
        s.close()


def bench_recording(args):
    """CPU time the program uses while it records a continuous run from a
    gauge that sends one reading a second, as the KTR18 does, over
    args.seconds of wall time: every reading is stored, shown, drawn and
    appended to memo.log, and the fast timer runs throughout (readings come
    closer together than its rest after the last input)."""
    s = Session()
    writer = None
    try:
        p, pid = s.program, s.program.proc.pid
        p.command("click Button4")
        p.wait_until(lambda d: d.int("recording") == 1, what="the run to start")
        writer = h.PacedWriter(s.pty)
        writer.start_lines(h.reading_line, 1.0)
        p.wait_until(lambda d: d.int("sampleCount") >= 2, what="the first samples")
        c0, t0 = cpu_seconds(pid), time.perf_counter()
        time.sleep(args.seconds)
        c1, t1 = cpu_seconds(pid), time.perf_counter()
        d = p.dump()
        if d.int("recording") != 1 or d.int("sampleCount") < args.seconds:
            raise h.ProgramError("the run did not go on: %r" % d)
        cpu, wall = c1 - c0, t1 - t0
        print("recording: %.2f s CPU in %.1f s, %d samples stored" % (cpu, wall, d.int("sampleCount")))
        result(figure="CPU of the program recording one reading a second", value=cpu, unit="s", reference=wall,
               reference_name="wall time", ratio=cpu / wall, notes="clock tick %d Hz" % TICKS)
    finally:
        if writer:
            writer.stop()
        s.close()


# ---------------------------------------------------------------- 5. ISP update

def isp_wire_bytes(size):
    """Bytes the update puts on the wire, both directions, with no retry."""
    blocks = size // 128
    pages = (size + 2047) // 2048
    probe = 5 + 5          # the first probe is answered
    erase = 13 + 5         # request and acknowledgement
    write = 137 + 5
    read = 9 + 137         # request and the 132-parameter reply
    run = 2 * 11           # the run command, twice, no reply
    return probe + pages * 2 * erase + blocks * (write + read) + run


def bench_isp(args):
    """qor-flash writing a firmware image of args.size bytes into the
    simulated target (qor-gauge-sim --target, which paces both directions at
    the line's rate) over a pty, against the time the update's packets take
    on the wire at 19200 baud, 11 bits a byte, when nothing else is sent and
    no turn-around is lost. Also the CPU time qor-flash used (getrusage of the
    child through wait4) against its wall time."""
    work = tempfile.mkdtemp(prefix="qor-bench-isp-")
    sim = None
    try:
        hexfile = os.path.join(work, "fw.hex")
        with open(hexfile, "w", newline="") as f:
            f.write(h.image_hex(h.firmware_image(args.size)))
        link = os.path.join(work, "target")
        sim = subprocess.Popen([h.program_path("qor-gauge-sim"), "--target", "--link", link, "--no-stdin"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=work)
        sim.stdout.readline()  # the slave path: the pty is ready
        t0 = time.perf_counter()
        flash = subprocess.Popen([h.program_path("qor-flash"), "-q", hexfile, link], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=work)
        _, status, usage = os.wait4(flash.pid, 0)
        wall = time.perf_counter() - t0
        out = flash.stdout.read().decode(errors="replace")
        err = flash.stderr.read().decode(errors="replace")
        flash.returncode = os.waitstatus_to_exitcode(status)
        if flash.returncode != 0:
            raise RuntimeError("qor-flash ended with %d:\n%s%s" % (flash.returncode, out, err))
        cpu = usage.ru_utime + usage.ru_stime
        wire = isp_wire_bytes(args.size) / h.LINE_BYTES_PER_SECOND
        print("isp: %s" % out.strip().replace("\n", "; "))
        print("isp: %.1f s in all; wire lower bound %.1f s (%d bytes); qor-flash CPU %.2f s "
              "(user %.2f, system %.2f)" % (wall, wire, isp_wire_bytes(args.size), cpu, usage.ru_utime,
                                          usage.ru_stime))
        result(figure="ISP update of a %d KiB image" % (args.size // 1024), value=wall, unit="s",
               reference=wire, reference_name="wire time of its packets", ratio=wall / wire,
               notes="%d bytes both ways at 1745 B/s" % isp_wire_bytes(args.size))
        result(figure="CPU of qor-flash during that update", value=cpu, unit="s", reference=wall,
               reference_name="its wall time", ratio=cpu / wall,
               notes="user %.2f s, system %.2f s" % (usage.ru_utime, usage.ru_stime))
    finally:
        if sim and sim.poll() is None:
            sim.terminate()
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                sim.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="figure", required=True)
    def wine_options(a):
        a.add_argument("--wine-exe", help="the Windows build's qor-datalogger.exe: measure it under Wine instead")
        a.add_argument("--wine", default="/usr/lib/wine/wine64", help="the Wine loader (default /usr/lib/wine/wine64)")
        a.add_argument("--wine-prefix", default="build-windows/wineprefix",
                       help="a Wine prefix made by scripts/test-windows.sh (or $WINEPREFIX)")

    a = sub.add_parser("latency")
    a.add_argument("--samples", type=int, default=500)
    wine_options(a)
    a = sub.add_parser("startup")
    a.add_argument("--runs", type=int, default=7)
    a.add_argument("--lines", type=int, default=100000)
    a = sub.add_parser("memory")
    a.add_argument("--lines", type=int, default=1000000)
    a.add_argument("--rate", type=int, default=0, help="lines a second (default: as fast as the pty takes them)")
    a = sub.add_parser("idle")
    a.add_argument("--seconds", type=float, default=30)
    a.add_argument("--page", choices=("main", "start"), default="main")
    wine_options(a)
    a = sub.add_parser("recording")
    a.add_argument("--seconds", type=float, default=30)
    a = sub.add_parser("isp")
    a.add_argument("--size", type=lambda v: int(v, 0), default=65536)
    args = ap.parse_args()
    {"latency": bench_latency, "startup": bench_startup, "memory": bench_memory, "idle": bench_idle,
     "recording": bench_recording, "isp": bench_isp}[args.figure](args)


if __name__ == "__main__":
    main()
