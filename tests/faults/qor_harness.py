"""Drives the real programs from Python: qor-datalogger under --automation on
the offscreen platform, a gauge port played on a pseudo-terminal we own, and
helpers for the log file. Shared by the fault tests and the benchmark scripts.

Nothing here sleeps for a fixed time to let something happen: every wait polls
for the condition it needs, with a generous deadline.
"""
import errno
import fcntl
import os
import select
import signal
import subprocess
import termios
import threading
import time
import tty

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


class Dump:
    """A parsed answer to `dump`."""

    def __init__(self, lines):
        self.lines = lines
        self.controls = {}
        self.state = {}
        self.samples = []
        for line in lines:
            if line.startswith("ctl "):
                parts = line[4:].split("|")
                name = parts[0]
                self.controls[name] = {
                    "visible": parts[1] == "1",
                    "enabled": parts[2] == "1",
                    "itemIndex": int(parts[5]),
                    "checked": parts[6] == "1",
                    "caption": unescape("|".join(parts[7:])),
                }
            elif line.startswith("state "):
                key, _, value = line[6:].partition("|")
                self.state[key] = unescape(value)
            elif line.startswith("sample "):
                self.samples.append(unescape(line[7:]))

    def int(self, key):
        return int(self.state[key])

    def visible(self, name):
        return self.controls[name]["visible"]


def unescape(s):
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s):
            n = s[i + 1]
            out.append({"n": "\n", "\\": "\\", "p": "|"}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class ProgramError(Exception):
    pass


class Program:
    """qor-datalogger with --automation on the offscreen platform."""

    def __init__(self, cwd, ports=(), extra_args=(), env=None, stderr_path=None):
        self.cwd = cwd
        args = [program_path("qor-datalogger"), "--automation"]
        for p in ports:
            args += ["--port", p]
        args += list(extra_args)
        e = dict(os.environ)
        e["QT_QPA_PLATFORM"] = "offscreen"
        e.setdefault("XDG_RUNTIME_DIR", cwd)
        if env:
            e.update(env)
        self.stderr_path = stderr_path or os.path.join(cwd, "program.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.spawned_at = time.monotonic()
        self.proc = subprocess.Popen(args, cwd=cwd, env=e, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, bufsize=0)
        fl = fcntl.fcntl(self.proc.stdout, fcntl.F_GETFL)
        fcntl.fcntl(self.proc.stdout, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self._buf = b""
        self.messages = []  # texts of message boxes, in order

    # ------------------------------------------------------------ talking
    def send(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError) as e:
            raise ProgramError("cannot send %r: %s%s" % (line, e, self._status())) from e

    def _read_line(self, deadline):
        while True:
            nl = self._buf.find(b"\n")
            if nl >= 0:
                line = self._buf[:nl].decode("utf-8", "replace")
                self._buf = self._buf[nl + 1:]
                return line
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise ProgramError("no answer in time" + self._status())
            r, _, _ = select.select([self.proc.stdout], [], [], remaining)
            if not r:
                continue
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise ProgramError("the program closed its output" + self._status())
            self._buf += chunk

    def _answer_line(self, deadline):
        while True:
            line = self._read_line(deadline)
            if line.startswith("message "):
                self.messages.append(line[8:])
                continue
            return line

    def command(self, line, timeout=DEFAULT_TIMEOUT):
        """Sends a command and returns its one-line answer ("ok" or "error ...")."""
        self.send(line)
        return self._answer_line(time.monotonic() + timeout)

    def ok(self, line, timeout=DEFAULT_TIMEOUT):
        answer = self.command(line, timeout)
        if answer != "ok":
            raise ProgramError("%r answered %r" % (line, answer))

    def dump(self, timeout=DEFAULT_TIMEOUT):
        self.send("dump")
        deadline = time.monotonic() + timeout
        lines = []
        while True:
            line = self._answer_line(deadline)
            if line == "end":
                return Dump(lines)
            lines.append(line)

    def poll_messages(self):
        """Collects message lines that arrived without a command."""
        try:
            while True:
                r, _, _ = select.select([self.proc.stdout], [], [], 0)
                if not r:
                    break
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                self._buf += chunk
        except OSError:
            pass
        kept = []
        for raw in self._buf.split(b"\n")[:-1]:
            line = raw.decode("utf-8", "replace")
            if line.startswith("message "):
                self.messages.append(line[8:])
            else:
                kept.append(raw)
        tail = self._buf.split(b"\n")[-1]
        self._buf = b"".join(k + b"\n" for k in kept) + tail
        return list(self.messages)

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.05):
        """Dumps until predicate(dump) is true; returns that dump."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            last = self.dump(timeout=max(1.0, deadline - time.monotonic()))
            if predicate(last):
                return last
            if time.monotonic() > deadline:
                raise ProgramError("timed out waiting for %s; last state %s%s" % (what, last.state, self._status()))
            time.sleep(interval)

    # ------------------------------------------------------------ life
    def alive(self):
        return self.proc.poll() is None

    def pid(self):
        return self.proc.pid

    def _status(self):
        rc = self.proc.poll()
        tail = ""
        try:
            self._stderr.flush()
            with open(self.stderr_path, "rb") as f:
                tail = f.read()[-2000:].decode("utf-8", "replace")
        except OSError:
            pass
        state = " (program running)" if rc is None else " (program ended with %s)" % rc
        return state + (("; its stderr ends with:\n" + tail) if tail else "")

    def quit(self, timeout=DEFAULT_TIMEOUT):
        """Closes the window; returns the exit status."""
        if self.alive():
            try:
                self.send("quit")
            except ProgramError:
                pass
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise ProgramError("the program did not end after quit")

    def kill(self):
        if self.alive():
            self.proc.send_signal(signal.SIGKILL)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass

    def close(self):
        self.kill()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass
        self._stderr.close()


# ---------------------------------------------------------------- the common path

def connect_and_enter_main_page(program, pty, timeout=DEFAULT_TIMEOUT):
    """Waits for the port to be opened by the bridge scan, sends the range line
    and enters the main page with Button2."""
    program.wait_for(lambda d: d.int("portOpen") == 1, timeout, "the port to be opened")
    # The range line shows the button that enters the main page. Sent again
    # while waiting, in case the first copy went out just before the port
    # settled.
    deadline = time.monotonic() + timeout
    while True:
        pty.write(RANGE_LINE)
        try:
            program.wait_for(lambda d: d.visible("Button2"), 2.0, "the range line")
            break
        except ProgramError:
            if time.monotonic() > deadline:
                raise
    program.ok("click Button2")
    return program.wait_for(lambda d: d.visible("Button4"), timeout, "the main page")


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

SIGNATURE1 = b"KAV STM32 FW    "
SIGNATURE2 = b"kav stM32 FW dat"


def hex_record(rtype, address, data=b""):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + data
    check = (-sum(body)) & 0xFF
    return ":" + (body + bytes([check])).hex().upper() + "\r\n"


def firmware_image(size, seed=1):
    """An image of `size` bytes carrying both header signatures; the rest is a
    reproducible byte pattern."""
    data = bytearray((i * 131 + seed * 17 + (i >> 8)) & 0xFF for i in range(size))
    data[0:16] = SIGNATURE1
    data[48:64] = SIGNATURE2
    return bytes(data)


def image_hex(image, start=0x4000, ela=0x0800, per_record=16):
    """The HEX text of an image placed at image offset `start` (base from the
    extended linear address `ela`, as the device's build tools write it)."""
    out = []
    current_upper = None
    for at in range(0, len(image), per_record):
        offset = start + at
        upper = ela + (offset >> 16)
        if upper != current_upper:
            out.append(hex_record(4, 0, bytes([upper >> 8, upper & 0xFF])))
            current_upper = upper
        out.append(hex_record(0, offset & 0xFFFF, image[at:at + per_record]))
    out.append(hex_record(1, 0))
    return "".join(out)
