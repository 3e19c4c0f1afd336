"""Helpers for the end-to-end tests: the real programs on real pseudo-terminals.

The binaries are taken from the folder named by QOR_BIN_DIR (CMake passes
${CMAKE_BINARY_DIR}/bin). Every test runs the programs in a temporary folder of
its own, since the logger writes memo.log into its working directory.

    sim = Simulator(workdir, "--period", "200")     # qor-gauge-sim --link workdir/gauge
    app = Program(workdir, ["--port", sim.link])    # qor-datalogger --automation
    d = app.wait_until(lambda d: d.state["portOpen"] == "1")
    app.command("click Button2")

The automation protocol itself (commands, answers, dump) is scripts/automation.py.
Standard library only.
"""

import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import automation as client  # noqa: E402  (the automation protocol, shared with the scripts)
from automation import ProgramError, WaitTimeout, stop_process  # noqa: E402,F401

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


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value, which is returned."""
    return client.wait_until(predicate, timeout * TIME_SCALE, interval, what)


def make_workdir(prefix="qor-e2e-"):
    return tempfile.mkdtemp(prefix=prefix)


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
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self._stderr,
            cwd=workdir, start_new_session=True)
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
        stop_process(self.proc, quit_)
        client.close_quietly(self.proc.stdin)
        self._stderr.close()


# ---------------------------------------------------------------- the program


class Program(client.Program):
    """qor-datalogger --automation in its own working directory.

    platform: "offscreen" (the default) or an X display name (":N", see Xvfb).
    env: variables added to the environment; program: another copy of the binary.
    """

    def __init__(self, workdir, args=(), platform="offscreen", env=None, automation=True, program=None):
        self.workdir = workdir
        command = [program or binary("qor-datalogger")] + list(args)
        if automation:
            command.append("--automation")
        environment = {"LC_ALL": os.environ.get("QOR_E2E_LOCALE", "C.UTF-8")}
        environment.update(env or {})
        super().__init__(command, cwd=workdir, env=environment, platform=platform,
                         stderr_path=os.path.join(workdir, "program.err"), timeout=DEFAULT_TIMEOUT,
                         time_scale=TIME_SCALE)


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
        stop_process(self.proc)
        self._log.close()


class WindowManager:
    """openbox on an X display, with its default settings (not the user's)."""

    def __init__(self, workdir, display):
        self.env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(workdir, "wm-config"))
        self._log = open(os.path.join(workdir, "openbox.log"), "wb")
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=self._log,
                                     stderr=self._log, start_new_session=True)

        def running():
            if self.proc.poll() is not None:
                raise RuntimeError("openbox ended with %s" % self.proc.returncode)
            check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
            return "window id" in check.stdout

        wait_until(running, what="openbox to manage the display")

    def stop(self):
        stop_process(self.proc)
        self._log.close()


def x_frame(display, title="Pressure Meter"):
    """Where the X server has the visible window whose name contains `title`:
    its outer frame (left, top, width, height), the window manager's
    decoration included; None while there is no such window."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                           capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    ids = found.stdout.split()
    if len(ids) != 1:
        return None
    info = subprocess.run(["xwininfo", "-id", ids[0]], env=env, capture_output=True, text=True,
                          timeout=DEFAULT_TIMEOUT).stdout
    fields = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    try:
        x, y = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
        width, height = int(fields["Width"]), int(fields["Height"])
    except (KeyError, ValueError):
        return None
    extents = subprocess.run(["xprop", "-id", ids[0], "_NET_FRAME_EXTENTS"], env=env, capture_output=True,
                             text=True, timeout=DEFAULT_TIMEOUT).stdout
    left = right = top = bottom = 0
    if "=" in extents:
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
    return (x - left, y - top, width + left + right, height + top + bottom)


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

from firmware_hex import firmware_image, image_hex  # noqa: E402,F401


def intel_hex(image):
    """HEX text with LF line ends for `image` at 0x08004000."""
    return image_hex(image, eol="\n")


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
        self.addCleanup(app.close)
        return app

    def start_gauge(self, lines, *sim_args, period="200"):
        """A simulated gauge sending `lines` (a list of line texts) every
        `period` ms, and the program on its port: (simulator, program)."""
        script = self.write_file("lines.txt", "".join(line + "\n" for line in lines))
        sim = self.start_simulator("--period", period, "--script", script, *sim_args)
        return sim, self.start_program(["--port", sim.link])

    def start_xvfb(self):
        if not have("Xvfb"):
            self.skipTest("Xvfb is not installed")
        x = Xvfb(self.workdir)
        self.addCleanup(x.stop)
        return x

    def start_window_manager(self, x):
        for program in ("openbox", "xprop"):
            if not have(program):
                self.skipTest("%s is not installed" % program)
        wm = WindowManager(self.workdir, x.display)
        self.addCleanup(wm.stop)
        return wm

    def stop_run(self, app):
        """One press of Stop: the run ends at the next half-second tick, whatever
        arrives before it. Returns the dump that shows it stopped."""
        app.command("click Button4")
        return app.wait_until(lambda d: d.state["recording"] == "0", timeout=5.0,
                              what="the run to end after one press of Stop")

    def read_log(self, name="memo.log"):
        with open(self.path(name), "rb") as f:
            return f.read()


SKIPPED_ALL = 77  # exit status when every test was skipped (CTest's SKIP_RETURN_CODE)


def main():
    """unittest's main, but a run whose every test was skipped exits with SKIPPED_ALL."""
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED_ALL)
    sys.exit(0)
