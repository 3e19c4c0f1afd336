"""Drives the real programs from Python: qor-datalogger under --automation on
the offscreen platform, a gauge port played on a pseudo-terminal we own, and
helpers for the log file. Shared by the fault tests and the benchmark scripts;
the automation protocol itself is scripts/automation.py.

Nothing here sleeps for a fixed time to let something happen: every wait polls
for the condition it needs, with a generous deadline.
"""
import errno
import os
import select
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import automation as client  # noqa: E402  (the automation protocol, shared with the scripts)
from automation import ProgramError  # noqa: E402,F401

# The real line: 19200 baud, 1 start, 8 data and 2 stop bits.
LINE_BYTES_PER_SECOND = 19200 / 11

DEFAULT_TIMEOUT = float(os.environ.get("QOR_FAULT_TIMEOUT", "20"))


def bin_dir():
    d = os.environ.get("QOR_BIN_DIR")
    if not d:
        raise RuntimeError("QOR_BIN_DIR is not set (the folder holding qor-datalogger)")
    return os.path.abspath(d)


def program_path(name):
    return os.path.join(bin_dir(), name)


def reading_line(i):
    """A gauge reading line in psi whose display text (unit Psi) is known:
    the last fraction digit is never 0, so no digit is dropped from the text.
    Returns (bytes on the wire, expected value text)."""
    whole = 1 + (i // 9) % 4000
    frac = (i % 9) + 1 + 10 * ((i // 36) % 100)
    text = "%d.%03d" % (whole, frac)
    return ("%spsi\r\n" % text).encode(), "%s Psi" % text


RANGE_LINE = b" 400METER\r\n"


class GaugePty:
    """The gauge's port: a pseudo-terminal whose slave side is reached through a
    symbolic link (the path given to the program with --port). Unplugging closes
    the master and removes the link; replugging makes a new terminal."""

    def __init__(self, link_path, hold_slave=False):
        """hold_slave keeps a descriptor of the slave side open here, so that
        the master can be read whether or not a program has the port open."""
        self.link = link_path
        self.master = -1
        self.slave_name = None
        self.held_slave = -1
        self.hold_slave = hold_slave
        self.lock = threading.Lock()
        self.plug()

    def plug(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        # The program sets the line up itself; raw mode here only keeps the
        # terminal from echoing anything before it does.
        self.slave_name = os.ttyname(slave)
        if self.hold_slave:
            self.held_slave = slave
        else:
            os.close(slave)
        os.set_blocking(master, False)
        self.master = master
        tmp = self.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(self.slave_name, tmp)
        os.replace(tmp, self.link)

    def unplug(self):
        with self.lock:
            if os.path.lexists(self.link):
                os.unlink(self.link)
            if self.master >= 0:
                os.close(self.master)
            self.master = -1
            if self.held_slave >= 0:
                os.close(self.held_slave)
            self.held_slave = -1

    def replug(self):
        self.unplug()
        with self.lock:
            self.plug()

    def write(self, data):
        """Writes all bytes, waiting while the terminal's buffer is full."""
        view = memoryview(data)
        while view:
            with self.lock:
                if self.master < 0:
                    raise OSError(errno.EIO, "unplugged")
                fd = self.master
                try:
                    n = os.write(fd, view)
                except BlockingIOError:
                    n = 0
            if n == 0:
                # Full: wait outside the lock, so that unplug() is never held up.
                try:
                    select.select([], [fd], [], 0.05)
                except (OSError, ValueError):
                    pass
            view = view[n:]

    def read_available(self, wait=0.0):
        """Bytes the program wrote to the port (empty when there are none)."""
        out = b""
        deadline = time.monotonic() + wait
        while True:
            remaining = max(0.0, deadline - time.monotonic())
            r, _, _ = select.select([self.master], [], [], remaining)
            if not r:
                return out
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return out
            if not chunk:
                return out
            out += chunk

    def close(self):
        self.unplug()


class PacedWriter:
    """Writes byte strings into a GaugePty at the line's rate from a thread of
    its own, so the caller stays free to talk to the program."""

    def __init__(self, pty, rate=LINE_BYTES_PER_SECOND):
        self.pty = pty
        self.rate = rate
        self.sent = 0
        self.lines_written = []  # texts of the reading lines fully written
        self._stop = threading.Event()
        self._thread = None
        self.error = None

    def start_lines(self, make_line, lines_per_second, first_index=0):
        """Writes make_line(i) for i = first_index, ... at the given rate."""

        def body():
            i = first_index
            t0 = time.monotonic()
            n = 0
            while not self._stop.is_set():
                data, text = make_line(i)
                try:
                    self.write_paced(data)
                except OSError as e:
                    self.error = e
                    return
                self.lines_written.append(text)
                i += 1
                n += 1
                delay = t0 + n / lines_per_second - time.monotonic()
                if delay > 0:
                    self._stop.wait(delay)

        self._thread = threading.Thread(target=body, daemon=True)
        self._thread.start()

    def write_paced(self, data, chunk=64):
        """Writes data no faster than the line carries it (blocking)."""
        t0 = time.monotonic()
        done = 0
        while done < len(data) and not self._stop.is_set():
            piece = data[done:done + chunk]
            self.pty.write(piece)
            done += len(piece)
            self.sent += len(piece)
            delay = t0 + done / self.rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(10)
        self._thread = None
        self._stop.clear()


class Program(client.Program):
    """qor-datalogger with --automation on the offscreen platform, in the
    working folder cwd, opening the given ports."""

    def __init__(self, cwd, ports=(), extra_args=(), env=None, stderr_path=None):
        argv = [program_path("qor-datalogger"), "--automation"]
        for p in ports:
            argv += ["--port", p]
        argv += list(extra_args)
        super().__init__(argv, cwd=cwd, env=env, platform="offscreen",
                         stderr_path=stderr_path or os.path.join(cwd, "program.stderr"), timeout=DEFAULT_TIMEOUT)


# ---------------------------------------------------------------- the common path

def connect_and_enter_main_page(program, pty, timeout=DEFAULT_TIMEOUT):
    """Waits for the port to be opened by the bridge scan, sends the range line
    and enters the main page with Button2."""
    program.wait_until(lambda d: d.int("portOpen") == 1, timeout, what="the port to be opened")
    # The range line shows the button that enters the main page. Sent again
    # while waiting, in case the first copy went out just before the port
    # settled.
    deadline = time.monotonic() + timeout
    while True:
        pty.write(RANGE_LINE)
        try:
            program.wait_until(lambda d: d.visible("Button2"), 2.0, what="the range line")
            break
        except ProgramError:
            if time.monotonic() > deadline:
                raise
    program.command("click Button2")
    return program.wait_until(lambda d: d.visible("Button4"), timeout, what="the main page")


def log_lines(path):
    """The log file's raw bytes and its lines (without CR LF)."""
    with open(path, "rb") as f:
        raw = f.read()
    text = raw.decode("latin-1")
    lines = text.split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    return raw, lines


def value_lines_of_last_run(lines):
    """The value lines after the last run header (date/time line)."""
    start = 0
    for i, line in enumerate(lines):
        if line.startswith("date:"):
            start = i + 1
    return [l for l in lines[start:] if not l.startswith("METER(Bar)=") and l not in ("Chinese", "English")]


# ---------------------------------------------------------------- Intel HEX

from firmware_hex import SIGNATURE1, SIGNATURE2, firmware_image, hex_record, image_hex  # noqa: E402,F401
