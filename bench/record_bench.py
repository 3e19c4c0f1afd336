#!/usr/bin/env python3
"""Benchmarks of qor-record, each figure beside its reference in the same run.
Every figure ends with one line "RESULT {json}" that bench/report.py turns into
a row of the Markdown table.

  record_bench.py cpu    [--seconds S] [--period MS]   CPU used while recording
  record_bench.py cpu-mqtt [--seconds S] [--runs N]    CPU a sample with a broker beside without, N runs each
  record_bench.py memory [--lines N] [--every N]       resident size over a long fast run
                  (TMPDIR=/dev/shm: its files on tmpfs, where a sync costs nothing, so that
                  10^6 stored samples take minutes rather than half an hour)
  record_bench.py spool  [--samples N]                 disk used by the broker's queue through an outage
  record_bench.py timing --wine-exe QOR-RECORD.EXE [--seconds S] [--periods MS,...]
                                                       sample times of qor-record.exe under Wine
                                                       against the Linux qor-record's

--mqtt (cpu, memory) also publishes every sample to a mosquitto broker that the
benchmark starts on 127.0.0.1.

QOR_BIN_DIR must name the folder holding qor-record and qor-gauge-sim.
"""
import argparse
import getpass
import os
import socket
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "faults"))
sys.path.insert(0, HERE)
import qor_harness as h  # noqa: E402
from program_bench import cpu_seconds, result, rss_kib, TICKS  # noqa: E402


def rows(path):
    try:
        with open(path, "rb") as f:
            return max(0, f.read().count(b"\r\n") - 1)
    except FileNotFoundError:
        return 0


def wait_for(predicate, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


class Broker:
    """mosquitto on a free port of 127.0.0.1, anonymous, in `folder`."""

    def __init__(self, folder):
        with socket.socket() as sock:
            sock.bind(("127.0.0.1", 0))
            self.port = sock.getsockname()[1]
        conf = os.path.join(folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\nuser %s\n" % (self.port, getpass.getuser()))
        mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.proc = subprocess.Popen([mosquitto, "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return True
            except OSError:
                return False
        wait_for(listening, "the broker")

    def args(self, folder):
        return ["--mqtt", "mqtt://127.0.0.1:%d" % self.port, "--topic", "bench/gauge",
                "--spool", os.path.join(folder, "spool")]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


def acknowledged(spool):
    """How many entries of a fresh queue the broker has acknowledged: the
    newer valid slot of its file "acked" (generation, segment, offset, next, crc)."""
    import struct
    import zlib
    try:
        with open(os.path.join(spool, "acked"), "rb") as f:
            data = f.read(80)
    except FileNotFoundError:
        return 0
    best = (-1, 0)
    for i in range(0, len(data) - 39, 40):
        gen, _, _, nxt, crc = struct.unpack("<QQQQI", data[i:i + 36])
        if zlib.crc32(data[i:i + 32]) == crc and gen > best[0]:
            best = (gen, nxt)
    return best[1]


def entry_bytes(spool):
    """The bytes of the queue's entries ([length u32][crc u32][payload]),
    without the zeros its last file is grown ahead by."""
    import struct
    total = 0
    for name in os.listdir(spool):
        if name.endswith(".seg"):
            with open(os.path.join(spool, name), "rb") as f:
                data = f.read()
            at = 0
            while at + 8 <= len(data):
                n = struct.unpack("<I", data[at:at + 4])[0]
                if n == 0:
                    break
                at += 8 + n
            total += at
    return total


def fs_type(path):
    """The file system a folder is on, as stat -f names it (tmpfs, ext2/ext3, ...)."""
    r = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return r.stdout.strip() or "?"


def dir_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


class Recording:
    """qor-record -q in a temporary folder, the CSV and the log in that folder."""

    def __init__(self, port, *args, folder):
        self.csv = os.path.join(folder, "run.csv")
        self.log = os.path.join(folder, "memo.log")
        self.err = open(os.path.join(folder, "record.err"), "wb")
        self.proc = subprocess.Popen([h.program_path("qor-record"), "--port", port, "--csv", self.csv,
                                      "--log", self.log, "-q"] + list(args),
                                     stdout=subprocess.DEVNULL, stderr=self.err, cwd=folder)
        self.pid = self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(2)
            self.proc.wait(timeout=20)
        self.err.close()
        return self.proc.returncode


def measure_cpu(args, mqtt):
    """One run as bench_cpu describes it: (CPU s, wall s, samples/s, peak RSS KiB)."""
    folder = tempfile.mkdtemp(prefix="qor-record-bench-")
    sim = subprocess.Popen([h.program_path("qor-gauge-sim"), "--link", os.path.join(folder, "gauge"),
                            "--period", str(args.period), "--no-stdin"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rec = None
    broker = Broker(folder) if mqtt else None
    try:
        wait_for(lambda: os.path.islink(os.path.join(folder, "gauge")), "the simulator")
        rec = Recording(os.path.join(folder, "gauge"), "--every", str(args.every),
                        *(broker.args(folder) if broker else []), folder=folder)
        wait_for(lambda: rows(rec.csv) >= 3, "the first rows")
        c0, t0, n0 = cpu_seconds(rec.pid), time.perf_counter(), rows(rec.csv)
        time.sleep(args.seconds)
        c1, t1, n1 = cpu_seconds(rec.pid), time.perf_counter(), rows(rec.csv)
        peak = rss_kib(rec.pid, "VmHWM")
        code = rec.stop()
        if code != 0:
            raise RuntimeError("qor-record ended with %s" % code)
        return c1 - c0, t1 - t0, (n1 - n0) / (t1 - t0), peak
    finally:
        if rec:
            rec.stop()
        if broker:
            broker.stop()
        sim.terminate()
        sim.wait(timeout=20)
        shutil.rmtree(folder, ignore_errors=True)


def bench_cpu_mqtt(args):
    """CPU a sample of qor-record publishing to a local mosquitto beside the
    same run without a broker (as bench_cpu measures each), the two run in
    turn args.runs times; the figure is the ratio of the medians, the notes
    give the spread. On a shared machine a single pair can be far off."""
    without, with_broker = [], []
    for i in range(args.runs):
        for mqtt, into in ((False, without), (True, with_broker)):
            cpu, wall, rate, peak = measure_cpu(args, mqtt)
            into.append(cpu / (wall * rate) * 1000.0)
            print("cpu-mqtt run %d %s: %.2f s CPU in %.1f s, %.1f samples/s, %.3f ms a sample, peak RSS %d KiB" %
                  (i + 1, "with broker" if mqtt else "without", cpu, wall, rate, into[-1], peak), flush=True)
    med = lambda v: sorted(v)[len(v) // 2] if len(v) % 2 else sum(sorted(v)[len(v) // 2 - 1:len(v) // 2 + 1]) / 2
    pairs = sorted(b / a for a, b in zip(without, with_broker))
    result(figure="CPU a sample of qor-record at the line's maximum publishing to a local mosquitto (median of %d runs)"
           % args.runs, value=med(with_broker), unit="ms", reference=med(without),
           reference_name="the same without a broker, median of %d runs" % args.runs,
           ratio=med(with_broker) / med(without),
           notes="with broker %s ms, without %s ms; ratio of each pair %s; %.0f s a run, clock tick %d Hz" %
           ("..".join("%.3f" % x for x in (min(with_broker), max(with_broker))),
            "..".join("%.3f" % x for x in (min(without), max(without))),
            "..".join("%.2f" % x for x in (pairs[0], pairs[-1])), args.seconds, TICKS))


def bench_cpu(args):
    """CPU time (user + system, /proc/<pid>/stat) of qor-record recording the
    simulated gauge's lines for args.seconds of wall time: every args.every-th
    reading stored, each row written to the CSV file and the log and forced to
    the disk (fdatasync) before the next. The simulator paces the line as the
    real one (19200 baud 8N2); its own CPU is not counted."""
    folder = tempfile.mkdtemp(prefix="qor-record-bench-")
    sim = subprocess.Popen([h.program_path("qor-gauge-sim"), "--link", os.path.join(folder, "gauge"),
                            "--period", str(args.period), "--no-stdin"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rec = None
    broker = Broker(folder) if args.mqtt else None
    try:
        wait_for(lambda: os.path.islink(os.path.join(folder, "gauge")), "the simulator")
        rec = Recording(os.path.join(folder, "gauge"), "--every", str(args.every),
                        *(broker.args(folder) if broker else []), folder=folder)
        wait_for(lambda: rows(rec.csv) >= 3, "the first rows")
        c0, t0, n0 = cpu_seconds(rec.pid), time.perf_counter(), rows(rec.csv)
        time.sleep(args.seconds)
        c1, t1, n1 = cpu_seconds(rec.pid), time.perf_counter(), rows(rec.csv)
        cpu, wall = c1 - c0, t1 - t0
        rate = (n1 - n0) / wall
        peak = rss_kib(rec.pid, "VmHWM")
        code = rec.stop()
        if code != 0:
            raise RuntimeError("qor-record ended with %s" % code)
        print("cpu: %.2f s CPU in %.1f s, %.1f samples/s, peak RSS %d KiB" % (cpu, wall, rate, peak))
        lines = "%.0f lines/s" % (1000.0 / args.period) if args.period >= 10 else "the line's maximum"
        result(figure="CPU of qor-record, gauge at %s, %.0f samples/s stored (CSV and log synced per sample%s)" %
               (lines, rate, "; published to a local mosquitto through the synced queue" if broker else ""),
               value=cpu, unit="s", reference=wall, reference_name="wall time",
               ratio=cpu / wall, notes="clock tick %d Hz; peak RSS %d KiB" % (TICKS, peak))
    finally:
        if rec:
            rec.stop()
        if broker:
            broker.stop()
        sim.terminate()
        sim.wait(timeout=20)
        shutil.rmtree(folder, ignore_errors=True)


def bench_memory(args):
    """Resident size of qor-record after args.lines reading lines written into
    its port as fast as the pty takes them (no line pacing; the pty holds the
    writer back, so no line is lost), every args.every-th stored, against its
    size after the first 1,000 lines. Each stored row is written and synced
    to the CSV file and the log as in a real run."""
    folder = tempfile.mkdtemp(prefix="qor-record-bench-")
    pty = h.GaugePty(os.path.join(folder, "gauge"))
    rec = None
    broker = Broker(folder) if args.mqtt else None
    try:
        rec = Recording(pty.link, "--every", str(args.every), *(broker.args(folder) if broker else []),
                        folder=folder)
        # The CSV file is started once the port is open (which drops what came before).
        wait_for(lambda: os.path.exists(rec.csv) and os.path.getsize(rec.csv) > 0, "the CSV file")

        def feed_and_settle(first, count):
            step = 5000
            for i in range(first, first + count, step):
                n = min(step, first + count - i)
                pty.write(b"".join(h.reading_line(k)[0] for k in range(i, i + n)))
            wait_for(lambda: rows(rec.csv) >= (first + count) // args.every, "the rows of %d lines" % (first + count))

        feed_and_settle(0, 1000)
        rss_1k = rss_kib(rec.pid)
        t0 = time.perf_counter()
        done, step, samples = 1000, max(100000, args.lines // 10), []
        while done < args.lines:
            n = min(step, args.lines - done)
            feed_and_settle(done, n)
            done += n
            samples.append((done, rss_kib(rec.pid)))
        stored = rows(rec.csv)
        if broker:
            # Every sample acknowledged by the broker before the figure is taken.
            wait_for(lambda: acknowledged(os.path.join(folder, "spool")) >= stored, "the broker's acknowledgements",
                     timeout=1800)
            samples.append(("acknowledged", rss_kib(rec.pid)))
        took = time.perf_counter() - t0
        rss_end, hwm = rss_kib(rec.pid), rss_kib(rec.pid, "VmHWM")
        code = rec.stop()
        if code != 0:
            raise RuntimeError("qor-record ended with %s" % code)
        print("memory: RSS after 1000 lines %d KiB; along the way %s; peak %d KiB; %d lines, %d rows in %.1f s" %
              (rss_1k, ", ".join(("%dk:%d" % (n // 1000, r)) if isinstance(n, int) else "%s:%d" % (n, r)
                                 for n, r in samples), hwm, args.lines, stored, took))
        result(figure="qor-record resident size after %s lines at pty speed (every %d stored%s)" %
               (format(args.lines, ","), args.every, ", each published to a local mosquitto" if broker else ""), value=rss_end, unit="KiB", reference=rss_1k,
               reference_name="after 1,000 lines", ratio=rss_end / rss_1k,
               notes="peak %d KiB; %s rows synced%s; %.1f s; CSV, log%s on %s" %
               (hwm, format(stored, ","), ", every one acknowledged by the broker" if broker else "", took,
                " and queue" if broker else "", fs_type(folder)))
    finally:
        if rec:
            rec.stop()
        if broker:
            broker.stop()
        pty.close()
        shutil.rmtree(folder, ignore_errors=True)


def bench_spool(args):
    """Disk used by the queue for the broker through an outage of
    args.samples samples (3600: an hour at one sample a second). The broker
    is down the whole time (nothing listens on the port); the lines are fed
    as fast as the pty takes them, which stands in for the hour: the entries
    differ from an hour's only in their times, whose elapsed_s has up to two
    digits fewer. Each sample is stored (--every 1)."""
    folder = tempfile.mkdtemp(prefix="qor-record-bench-")
    pty = h.GaugePty(os.path.join(folder, "gauge"))
    rec = None
    try:
        with socket.socket() as sock:
            sock.bind(("127.0.0.1", 0))
            port = sock.getsockname()[1]
        spool = os.path.join(folder, "spool")
        rec = Recording(pty.link, "--mqtt", "mqtt://127.0.0.1:%d" % port, "--name", "bench", "--spool", spool,
                        folder=folder)
        wait_for(lambda: os.path.exists(rec.csv) and os.path.getsize(rec.csv) > 0, "the CSV file")
        t0 = time.perf_counter()
        for i in range(0, args.samples, 500):
            pty.write(b"".join(h.reading_line(k)[0] for k in range(i, min(args.samples, i + 500))))
            wait_for(lambda: rows(rec.csv) >= min(args.samples, i + 500), "the rows")
        took = time.perf_counter() - t0
        used = dir_bytes(spool)
        entries = entry_bytes(spool)
        csv_bytes = os.path.getsize(rec.csv)
        code = rec.stop()
        if code != 0:
            raise RuntimeError("qor-record ended with %s" % code)
        print("spool: %d samples queued in %d bytes, %d of them entries (%.1f bytes a sample); CSV %d bytes; %.1f s" %
              (args.samples, used, entries, entries / args.samples, csv_bytes, took))
        result(figure="Disk used by qor-record's queue through a broker outage of %s samples (an hour at 1 sample/s)" %
               format(args.samples, ","), value=used / 1024.0, unit="KiB", reference=csv_bytes / 1024.0,
               reference_name="the CSV of the same samples", ratio=used / csv_bytes,
               notes="entries %.0f bytes a sample (the rest: the last file grown ahead in 64 KiB steps of zeros, "
               "the lock and the acknowledged position); default limit 256 MiB holds about %d days at 1 sample/s" %
               (entries / args.samples, (256 << 20) / (entries / args.samples) / 86400))
    finally:
        if rec:
            rec.stop()
        pty.close()
        shutil.rmtree(folder, ignore_errors=True)


def even_clock_deviation(times):
    """The largest distance (s) of a sample's time from an even clock: the
    straight line fitted through the times by least squares."""
    n = len(times)
    if n < 3:
        raise RuntimeError("too few samples: %d" % n)
    mean_i = (n - 1) / 2.0
    mean_t = sum(times) / n
    sxx = sum((i - mean_i) ** 2 for i in range(n))
    slope = sum((i - mean_i) * (t - mean_t) for i, t in enumerate(times)) / sxx
    return max(abs(t - (mean_t + slope * (i - mean_i))) for i, t in enumerate(times))


def csv_times(path):
    """The elapsed_s column of a CSV file of qor-record."""
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\r\n")[1:]
    return [float(line.split(",")[2]) for line in lines if line]


def small_gaps(times, limit=0.002):
    gaps = [b - a for a, b in zip(times, times[1:])]
    return sum(1 for g in gaps if g <= limit), len(gaps)


def longest_gaps(times, n=3):
    gaps = sorted((b - a for a, b in zip(times, times[1:])), reverse=True)
    return ", ".join("%.0f" % (g * 1000) for g in gaps[:n])


def record_timing(folder, name, period, seconds, command):
    """The simulated gauge at `period` ms on a pty and `command(link, csv)`
    recording it for `seconds`: the times of the samples stored."""
    link = os.path.join(folder, name)
    sim = subprocess.Popen([h.program_path("qor-gauge-sim"), "--link", link, "--period", str(period), "--no-stdin"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: os.path.islink(link), "the simulator")
        csv_file = os.path.join(folder, name + ".csv")
        subprocess.run(command(link, csv_file), check=True, timeout=seconds + 120, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The first second holds the gauge's start (its range line, the port's
        # first bytes): an even clock is asked of what follows.
        times = csv_times(csv_file)
        return [t for t in times if t >= 1.0]
    finally:
        sim.terminate()
        sim.wait(timeout=20)


def bench_timing(args):
    """Worst deviation of the stored samples' times from an even clock, the
    gauge sending at each period (1 ms: the line's maximum, about 140 lines a
    second), for qor-record.exe under Wine on COM5 (a pty of the simulator
    mapped by the prefix's dosdevices) and the Linux qor-record on the same
    kind of gauge; the goal is Windows at most Linux + 20 ms."""
    prefix = os.environ.get("WINEPREFIX") or os.path.abspath(args.wine_prefix)
    if not os.path.isdir(os.path.join(prefix, "dosdevices")):
        raise RuntimeError("no Wine prefix at %s (scripts/test-windows.sh makes build-windows/wineprefix)" % prefix)
    com = os.path.join(prefix, "dosdevices", "com5")
    folder = tempfile.mkdtemp(prefix="qor-record-timing-")
    try:
        for period in [int(p) for p in args.periods.split(",")]:
            def windows(link, csv_file):
                if os.path.lexists(com):
                    os.unlink(com)
                os.symlink(link, com)
                return [args.wine, args.wine_exe, "--port", "COM5", "--duration", str(args.seconds), "--csv",
                        "Z:" + csv_file.replace("/", "\\"), "-q"]

            def linux_command(link, csv_file):
                return [h.program_path("qor-record"), "--port", link, "--duration", str(args.seconds), "--csv",
                        csv_file, "-q"]

            os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all")
            # Alternating runs, the median of each side's worst deviations: a
            # single stall of a loaded machine (a slow sync) is not the figure.
            runs = []
            for r in range(args.runs):
                linux = record_timing(folder, "linux%d-%d" % (period, r), period, args.seconds, linux_command)
                win = record_timing(folder, "win%d-%d" % (period, r), period, args.seconds, windows)
                runs.append((even_clock_deviation(linux) * 1000, even_clock_deviation(win) * 1000, linux, win))
                sl, sw = small_gaps(linux), small_gaps(win)
                print("period %d ms, run %d: Linux %d samples, worst %.1f ms, %d of %d gaps <= 2 ms, longest gaps %s ms; "
                      "Windows %d samples, worst %.1f ms, %d of %d gaps <= 2 ms, longest gaps %s ms" %
                      (period, r + 1, len(linux), runs[-1][0], sl[0], sl[1], longest_gaps(linux), len(win),
                       runs[-1][1], sw[0], sw[1], longest_gaps(win)), flush=True)
            dl = statistics.median(r[0] for r in runs)
            dw = statistics.median(r[1] for r in runs)
            sl = [sum(x) for x in zip(*(small_gaps(r[2]) for r in runs))]
            sw = [sum(x) for x in zip(*(small_gaps(r[3]) for r in runs))]
            # 12-byte lines at 1745 bytes a second: about 145 a second at most.
            rate = ("the line's maximum (period %d ms)" % period if 1000.0 / period > h.LINE_BYTES_PER_SECOND / 12
                    else "%.0f lines/s" % (1000.0 / period))
            result(figure="Sample times of qor-record.exe under Wine, gauge at %s: worst deviation from an even "
                   "clock" % rate, value=dw, unit="ms", reference=dl, reference_name="Linux qor-record, same gauge",
                   ratio=dw / dl if dl else float("nan"),
                   notes="goal: at most the reference + 20 ms; median of %d runs of %.0f s each (Windows %s; Linux "
                   "%s ms); gaps of 2 ms or less: %d of %d (Linux %d of %d)" %
                   (len(runs), args.seconds, ", ".join("%.0f" % r[1] for r in runs),
                    ", ".join("%.0f" % r[0] for r in runs), sw[0], sw[1], sl[0], sl[1]))
    finally:
        if os.path.lexists(com):
            os.unlink(com)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="figure", required=True)
    a = sub.add_parser("cpu")
    a.add_argument("--seconds", type=float, default=60)
    a.add_argument("--period", type=int, default=100, help="the simulated gauge's line period in ms (default 100)")
    a.add_argument("--every", type=int, default=1, help="qor-record's --every (default 1)")
    a.add_argument("--mqtt", action="store_true", help="also publish to a local mosquitto")
    a = sub.add_parser("cpu-mqtt")
    a.add_argument("--seconds", type=float, default=30)
    a.add_argument("--runs", type=int, default=5)
    a.add_argument("--period", type=int, default=1)
    a.add_argument("--every", type=int, default=1)
    a = sub.add_parser("memory")
    a.add_argument("--lines", type=int, default=10000000)
    a.add_argument("--every", type=int, default=100)
    a.add_argument("--mqtt", action="store_true", help="also publish to a local mosquitto")
    a = sub.add_parser("spool")
    a.add_argument("--samples", type=int, default=3600)
    a = sub.add_parser("timing")
    a.add_argument("--wine-exe", required=True, help="the Windows build's qor-record.exe")
    a.add_argument("--wine", default="/usr/lib/wine/wine64", help="the Wine loader (default /usr/lib/wine/wine64)")
    a.add_argument("--wine-prefix", default="build-windows/wineprefix",
                   help="a Wine prefix made by scripts/test-windows.sh (or $WINEPREFIX)")
    a.add_argument("--seconds", type=float, default=20)
    a.add_argument("--periods", default="100,20,5,1", help="the gauge's line periods in ms (default 100,20,5,1)")
    a.add_argument("--runs", type=int, default=3, help="runs of each side per period (default 3)")
    args = ap.parse_args()
    {"cpu": bench_cpu, "cpu-mqtt": bench_cpu_mqtt, "memory": bench_memory, "spool": bench_spool, "timing": bench_timing}[args.figure](args)


if __name__ == "__main__":
    main()
