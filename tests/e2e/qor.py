"""Helpers for the end-to-end tests: the real programs on real pseudo-terminals.

The binaries are taken from the folder named by QOR_BIN_DIR (CMake passes
${CMAKE_BINARY_DIR}/bin). Every test runs the programs in a temporary folder of
its own, since the logger writes memo.log into its working directory.

    sim = Simulator(workdir, "--period", "200")     # qor-gauge-sim --link workdir/gauge
    app = Program(workdir, ["--port", sim.link])    # qor-datalogger --automation
    d = app.wait_until(lambda d: d.state["portOpen"] == "1")
    app.command("click Button2")

Standard library only.
"""

import os
import queue
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

BIN_DIR = os.environ.get("QOR_BIN_DIR", "")

# Generous: the tests run on loaded two-core machines. QOR_E2E_TIME_SCALE
# stretches every deadline further, for sanitizer builds.
DEFAULT_TIMEOUT = 20.0
TIME_SCALE = max(1.0, float(os.environ.get("QOR_E2E_TIME_SCALE", "1") or 1))


def binary(name):
    path = os.path.join(BIN_DIR, name)
    if not BIN_DIR or not os.access(path, os.X_OK):
        raise RuntimeError("%s not found; set QOR_BIN_DIR to the build's bin folder" % path)
    return path


class WaitTimeout(AssertionError):
    pass


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WaitTimeout("timed out after %.0f s waiting for %s" % (timeout * TIME_SCALE, what))
        time.sleep(interval)


def make_workdir(prefix="qor-e2e-"):
    return tempfile.mkdtemp(prefix=prefix)


class _LineReader:
    """Reads a pipe's lines on a thread of its own into a queue."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.lines.put(None)  # end of the stream

    def close(self, stream):
        self._thread.join(timeout=2.0)
        if not self._thread.is_alive():
            stream.close()

    def get(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return self.lines.get_nowait()
        return self.lines.get(timeout=remaining)


def _stop_process(proc, quit_first=None, grace=3.0):
    if proc is None or proc.poll() is not None:
        return
    if quit_first:
        try:
            quit_first()
            proc.wait(timeout=grace)
            return
        except Exception:
            pass
    try:
        # Each program is started in a session of its own; end that group only.
        os.killpg(proc.pid, signal.SIGTERM)
    except OSError:
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        proc.wait(timeout=grace)


# ---------------------------------------------------------------- simulator


class Simulator:
    """qor-gauge-sim with --link WORKDIR/NAME and a pipe for its commands."""

    def __init__(self, workdir, *args, name="gauge", wait=True):
        self.workdir = workdir
        self.link = os.path.join(workdir, name)
        self.stderr_path = os.path.join(workdir, name + "-sim.err")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            [binary("qor-gauge-sim"), "--link", self.link] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr,
            cwd=workdir, start_new_session=True)
        self._out = _LineReader(self.proc.stdout)
        if wait:
            wait_until(lambda: os.path.islink(self.link) or self.proc.poll() is not None,
                       what="the simulator's link")
            if self.proc.poll() is not None:
                raise RuntimeError("qor-gauge-sim ended with %s: %s" % (self.proc.returncode, self.stderr()))

    def send(self, command):
        """A command line on the simulator's standard input (on, off, unplug, replug, send TEXT, ...)."""
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        def quit_():
            self.send("quit")
        _stop_process(self.proc, quit_)
        _close_quietly(self.proc.stdin)
        self._out.close(self.proc.stdout)
        self._stderr.close()


def _close_quietly(stream):
    try:
        stream.close()
    except OSError:
        pass


# ---------------------------------------------------------------- the program


class Control:
    __slots__ = ("name", "visible", "enabled", "left", "top", "itemIndex", "checked", "caption")

    def __init__(self, fields):
        self.name = fields[0]
        self.visible = fields[1] == "1"
        self.enabled = fields[2] == "1"
        self.left = int(fields[3])
        self.top = int(fields[4])
        self.itemIndex = int(fields[5])
        self.checked = fields[6] == "1"
        self.caption = _unescape(fields[7])

    def __repr__(self):
        return "Control(%s v=%d e=%d %d,%d i=%d c=%d %r)" % (
            self.name, self.visible, self.enabled, self.left, self.top, self.itemIndex, self.checked,
            self.caption)


def _unescape(text):
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"n": "\n", "\\": "\\", "p": "|"}.get(nxt, "\\" + nxt))
            i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


class Dump:
    """The answer to `dump`, parsed."""

    def __init__(self, lines):
        self.lines = lines
        self.controls = {}
        self.window = None
        self.frame = None
        self.state = {}
        self.samples = []
        self.focus = ""
        for line in lines:
            kind, _, rest = line.partition(" ")
            if kind == "ctl":
                fields = rest.split("|", 7)
                if len(fields) == 8:
                    c = Control(fields)
                    self.controls[c.name] = c
            elif kind == "window":
                self.window = tuple(int(v) for v in rest.split())
            elif kind == "frame":
                self.frame = tuple(int(v) for v in rest.split())
            elif kind == "state":
                key, _, value = rest.partition("|")
                self.state[key] = _unescape(value)
            elif kind == "sample":
                self.samples.append(_unescape(rest))
            elif kind == "focus":
                self.focus = rest

    def __getitem__(self, name):
        return self.controls[name]

    def as_dict(self):
        return {"controls": self.controls, "window": self.window, "frame": self.frame, "state": self.state,
                "samples": self.samples, "focus": self.focus}

    def __repr__(self):
        return "Dump(window=%s frame=%s state=%s samples=%d focus=%s)" % (
            self.window, self.frame, self.state, len(self.samples), self.focus)


class ProgramError(AssertionError):
    pass


class Program:
    """qor-datalogger --automation in its own working directory.

    platform: "offscreen" (the default) or an X display name (":N", see Xvfb).
    env: variables added to the environment; program: another copy of the binary.
    """

    def __init__(self, workdir, args=(), platform="offscreen", env=None, automation=True, program=None):
        self.workdir = workdir
        self.messages = []  # "message TEXT" lines: the program's message boxes under automation
        self.unsolicited = []  # other lines that came without a command waiting for them
        self.stderr_path = os.path.join(workdir, "program.err")
        self._stderr = open(self.stderr_path, "wb")
        environment = dict(os.environ)
        environment.pop("QT_QPA_PLATFORM", None)
        if platform == "offscreen":
            environment["QT_QPA_PLATFORM"] = "offscreen"
        else:
            environment["QT_QPA_PLATFORM"] = "xcb"
            environment["DISPLAY"] = platform
        environment.setdefault("XDG_RUNTIME_DIR", workdir)
        environment["LC_ALL"] = environment.get("QOR_E2E_LOCALE", "C.UTF-8")
        if env:
            environment.update(env)
        command = [program or binary("qor-datalogger")] + list(args)
        if automation:
            command.append("--automation")
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, cwd=workdir, env=environment,
                                     start_new_session=True)
        self._out = _LineReader(self.proc.stdout)

    # -- talking to it

    def _next_line(self, deadline, command):
        try:
            line = self._out.get(deadline)
        except queue.Empty:
            raise ProgramError("no answer to %r in time; stderr:\n%s" % (command, self.stderr()))
        if line is None:
            raise ProgramError("the program ended (code %s) while answering %r; stderr:\n%s"
                               % (self.proc.poll(), command, self.stderr()))
        return line

    def command(self, command, timeout=DEFAULT_TIMEOUT, allow_error=False):
        """Sends one command and returns its answer lines, the last being ok, error ... or end."""
        if self.proc.poll() is not None:
            raise ProgramError("the program has ended (code %s); stderr:\n%s" % (self.proc.returncode,
                                                                                 self.stderr()))
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout * TIME_SCALE
        answer = []
        while True:
            line = self._next_line(deadline, command)
            if line.startswith("message "):
                self.messages.append(line[len("message "):])
                continue
            answer.append(line)
            if line == "ok" or line == "end":
                return answer
            if line.startswith("error"):
                if allow_error:
                    return answer
                raise ProgramError("%r answered %r" % (command, line))

    def dump(self, timeout=DEFAULT_TIMEOUT):
        return Dump(self.command("dump", timeout)[:-1])

    def wait_until(self, predicate, timeout=DEFAULT_TIMEOUT, interval=0.1, what=None):
        """Dumps until predicate(dump) holds; returns that dump."""
        last = [None]

        def probe():
            last[0] = self.dump()
            return predicate(last[0])

        try:
            wait_until(probe, timeout, interval, what or "a dump that satisfies the condition")
        except WaitTimeout as e:
            raise WaitTimeout("%s; last %r" % (e, last[0]))
        return last[0]

    def drain_messages(self, wait=0.0):
        """Collects message lines that arrive without a command (from timers)."""
        deadline = time.monotonic() + wait
        while True:
            try:
                line = self._out.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return self.messages
            if line is None:
                return self.messages
            if line.startswith("message "):
                self.messages.append(line[len("message "):])
            else:
                self.unsolicited.append(line)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout * TIME_SCALE)
        except subprocess.TimeoutExpired:
            raise ProgramError("the program did not end within %.0f s" % (timeout * TIME_SCALE))

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except OSError:
            return ""

    def stop(self):
        def quit_():
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
        _stop_process(self.proc, quit_)
        _close_quietly(self.proc.stdin)
        self._out.close(self.proc.stdout)
        self._stderr.close()


# ---------------------------------------------------------------- X server


class Xvfb:
    """A private X server without a window manager; display is ":N"."""

    def __init__(self, workdir, size="1600x1200x24"):
        self.display = None
        read_fd, write_fd = os.pipe()
        self._log = open(os.path.join(workdir, "xvfb.log"), "wb")
        try:
            self.proc = subprocess.Popen(
                [shutil.which("Xvfb") or "Xvfb", "-displayfd", str(write_fd), "-screen", "0", size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=self._log, stderr=self._log, start_new_session=True)
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        _stop_process(self.proc)
        self._log.close()


def have(program):
    return shutil.which(program) is not None


# ---------------------------------------------------------------- PNG


class Png:
    """An 8-bit RGB or RGBA, non-interlaced PNG: width, height and pixel(x, y) -> (r, g, b)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("%s is not a PNG file" % path)
        pos = 8
        idat = []
        header = None
        while pos + 8 <= len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat.append(body)
            elif kind == b"IEND":
                break
        if header is None:
            raise ValueError("%s has no IHDR chunk" % path)
        self.width, self.height, depth, colour, _, _, interlace = header
        if depth != 8 or colour not in (2, 6) or interlace != 0:
            raise ValueError("unsupported PNG: depth %s, colour type %s, interlace %s" % (depth, colour, interlace))
        self.channels = 3 if colour == 2 else 4
        self._rows = self._unfilter(zlib.decompress(b"".join(idat)))

    def _unfilter(self, raw):
        n = self.channels
        stride = self.width * n
        rows = []
        previous = bytearray(stride)
        at = 0
        for _ in range(self.height):
            kind = raw[at]
            line = bytearray(raw[at + 1:at + 1 + stride])
            at += 1 + stride
            if kind == 1:
                for i in range(n, stride):
                    line[i] = (line[i] + line[i - n]) & 0xFF
            elif kind == 2:
                line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
            elif kind == 3:
                for i in range(stride):
                    left = line[i - n] if i >= n else 0
                    line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
            elif kind == 4:
                for i in range(stride):
                    a = line[i - n] if i >= n else 0
                    b = previous[i]
                    c = previous[i - n] if i >= n else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 0xFF
            elif kind != 0:
                raise ValueError("bad PNG filter type %d" % kind)
            rows.append(line)
            previous = line
        return rows

    def pixel(self, x, y):
        at = x * self.channels
        row = self._rows[y]
        return (row[at], row[at + 1], row[at + 2])


# ---------------------------------------------------------------- Intel HEX


def firmware_image(size, base=0x08004000):
    """A firmware image of `size` bytes with the two header signatures in place."""
    image = bytearray((i * 7 + 3) & 0xFF for i in range(size))
    image[0:16] = b"KAV STM32 FW    "
    image[48:64] = b"kav stM32 FW dat"
    return bytes(image)


def intel_hex(image, base=0x08004000, record=16):
    """Intel HEX text (records 04, 00 and 01) for `image` placed at `base`."""
    def line(kind, address, payload):
        body = bytes([len(payload), (address >> 8) & 0xFF, address & 0xFF, kind]) + payload
        checksum = (-sum(body)) & 0xFF
        return ":" + (body + bytes([checksum])).hex().upper() + "\n"

    out = []
    upper = None
    for offset in range(0, len(image), record):
        address = base + offset
        if address >> 16 != upper:
            upper = address >> 16
            out.append(line(4, 0, struct.pack(">H", upper)))
        out.append(line(0, address & 0xFFFF, image[offset:offset + record]))
    out.append(line(1, 0, b""))
    return "".join(out)


# ---------------------------------------------------------------- test base


class E2ETestCase(unittest.TestCase):
    """Gives every test a fresh working folder and stops what it started, last first."""

    def setUp(self):
        self.workdir = make_workdir()
        self.addCleanup(self._remove_workdir)

    def _remove_workdir(self):
        if os.environ.get("QOR_E2E_KEEP"):
            print("kept", self.workdir)
            return
        shutil.rmtree(self.workdir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def write_file(self, name, text):
        with open(self.path(name), "w", newline="") as f:
            f.write(text)
        return self.path(name)

    def start_simulator(self, *args, **kwargs):
        sim = Simulator(self.workdir, *args, **kwargs)
        self.addCleanup(sim.stop)
        return sim

    def start_program(self, args=(), **kwargs):
        app = Program(self.workdir, args, **kwargs)
        self.addCleanup(app.stop)
        return app

    def start_xvfb(self):
        if not have("Xvfb"):
            self.skipTest("Xvfb is not installed")
        x = Xvfb(self.workdir)
        self.addCleanup(x.stop)
        return x

    def read_log(self, name="memo.log"):
        with open(self.path(name), "rb") as f:
            return f.read()


SKIPPED_ALL = 77  # exit status when every test was skipped (CTest's SKIP_RETURN_CODE)


def main():
    """unittest's main, but a run whose every test was skipped exits with SKIPPED_ALL."""
    import sys
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED_ALL)
    sys.exit(0)
