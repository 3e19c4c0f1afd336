"""Client of qor-datalogger's --automation mode, shared by the screenshot
script, the end-to-end tests, the fault tests and the benchmarks.

The program reads one command a line on standard input and answers on standard
output: "dump" with lines that end in "end", every other command with one line,
"ok" or "error ...". Message boxes are not shown under automation: each comes
as a line "message TEXT", between the lines of an answer or with no command
waiting (from a timer). See app/core/automation_commands.h for the commands
(the same for the Linux and the Windows window).

    with Program(["build/bin/qor-datalogger", "--demo", "--automation"]) as p:
        p.wait_until(lambda d: d.visible("Button2"), 20)
        p.command("click Button2")

The program runs in a session of its own, so that closing it also ends what
it started (the demo's simulated gauge). Standard library only.
"""
import os
import select
import signal
import subprocess
import time

DEFAULT_TIMEOUT = 20.0
MESSAGE = "message "


class ProgramError(AssertionError):
    """The program did not answer as it should: it ended, stayed silent, or
    answered "error ..."."""


class WaitTimeout(ProgramError):
    """A condition was not reached before its deadline."""


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WaitTimeout("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(interval)


def stop_process(proc, quit_first=None, grace=3.0):
    """Ends a process started with start_new_session=True: quit_first() (a
    polite request) when given, else or when that does not end it, SIGTERM and
    then SIGKILL to its whole process group."""
    if proc is None or proc.poll() is not None:
        return
    if quit_first:
        try:
            quit_first()
            proc.wait(timeout=grace)
            return
        except Exception:
            pass
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except OSError:
            pass
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            pass


def close_quietly(stream):
    try:
        stream.close()
    except (OSError, ValueError):
        pass


# ---------------------------------------------------------------- dump


def unescape(text):
    """Undoes the escapes of captions, state values and samples: \\n, \\\\ and \\p (|)."""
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


class Control:
    """One "ctl NAME|visible|enabled|left|top|itemIndex|checked|caption" line."""

    __slots__ = ("name", "visible", "enabled", "left", "top", "itemIndex", "checked", "caption")

    def __init__(self, fields):
        self.name = fields[0]
        self.visible = fields[1] == "1"
        self.enabled = fields[2] == "1"
        self.left = int(fields[3])
        self.top = int(fields[4])
        self.itemIndex = int(fields[5])
        self.checked = fields[6] == "1"
        self.caption = unescape(fields[7])

    def __repr__(self):
        return "Control(%s v=%d e=%d %d,%d i=%d c=%d %r)" % (
            self.name, self.visible, self.enabled, self.left, self.top, self.itemIndex, self.checked,
            self.caption)


class Dump:
    """The answer to "dump", parsed: controls by name, window and frame
    geometry (left, top, width, height), state values, the run's samples and
    the name of the control that has the focus."""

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
                self.state[key] = unescape(value)
            elif kind == "sample":
                self.samples.append(unescape(rest))
            elif kind == "focus":
                self.focus = rest

    def __getitem__(self, name):
        return self.controls[name]

    def visible(self, name):
        c = self.controls.get(name)
        return c is not None and c.visible

    def caption(self, name):
        c = self.controls.get(name)
        return c.caption if c else None

    def int(self, key):
        return int(self.state[key])

    def __repr__(self):
        return "Dump(window=%s frame=%s state=%s samples=%d focus=%s)" % (
            self.window, self.frame, self.state, len(self.samples), self.focus)


# ---------------------------------------------------------------- the program


class Program:
    """qor-datalogger started with argv (which names --automation).

    platform: None keeps the environment's Qt platform, "offscreen" sets that
    one, an X display name (":N") the xcb platform on that display. env:
    variables added to the environment (XDG_RUNTIME_DIR defaults to cwd).
    stderr_path: the file its standard error goes to (else it is dropped).
    timeout: the default deadline of an answer or a wait, in seconds; every
    deadline, given or default, is stretched by time_scale.
    """

    def __init__(self, argv, cwd=None, env=None, platform=None, stderr_path=None, timeout=DEFAULT_TIMEOUT,
                 time_scale=1.0):
        self.cwd = cwd
        self.timeout = timeout
        self.time_scale = time_scale
        self.messages = []  # "message TEXT" lines: the program's message boxes
        self.unsolicited = []  # other lines that came with no command waiting for them
        environment = dict(os.environ)
        if platform == "offscreen":
            environment["QT_QPA_PLATFORM"] = "offscreen"
        elif platform:
            environment["QT_QPA_PLATFORM"] = "xcb"
            environment["DISPLAY"] = platform
        if cwd:
            environment.setdefault("XDG_RUNTIME_DIR", cwd)
        if env:
            environment.update(env)
        self.stderr_path = stderr_path
        self._stderr = open(stderr_path, "wb") if stderr_path else subprocess.DEVNULL
        try:
            self.proc = subprocess.Popen(list(argv), cwd=cwd, env=environment, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=self._stderr, start_new_session=True)
        except BaseException:
            if stderr_path:
                self._stderr.close()
            raise
        self._out = self.proc.stdout.fileno()
        os.set_blocking(self._out, False)
        self._buffer = b""
        self._ended = False  # the program closed its standard output

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _seconds(self, timeout):
        return (self.timeout if timeout is None else timeout) * self.time_scale

    # -- reading

    def _fill(self, wait):
        """Waits up to `wait` seconds for output; False when none came or the
        output has ended."""
        if self._ended:
            return False
        try:
            ready, _, _ = select.select([self._out], [], [], max(0.0, wait))
        except (OSError, ValueError):
            self._ended = True
            return False
        if not ready:
            return False
        try:
            chunk = os.read(self._out, 65536)
        except BlockingIOError:
            return True
        except OSError:
            chunk = b""
        if not chunk:
            self._ended = True
            return False
        self._buffer += chunk
        return True

    def _take_line(self):
        at = self._buffer.find(b"\n")
        if at < 0:
            return None
        line = self._buffer[:at].decode("utf-8", "replace").rstrip("\r")
        self._buffer = self._buffer[at + 1:]
        return line

    def _collect(self, line):
        """Keeps a message line; True when the line was one."""
        if line.startswith(MESSAGE):
            self.messages.append(line[len(MESSAGE):])
            return True
        return False

    def _answer_line(self, deadline, command):
        """The next line of an answer; message lines on the way are collected."""
        while True:
            line = self._take_line()
            if line is None:
                if self._ended:
                    raise ProgramError("the program ended while answering %r%s" % (command, self.status()))
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise ProgramError("no answer to %r in time%s" % (command, self.status()))
                self._fill(remaining)
            elif not self._collect(line):
                return line

    # -- talking

    def send(self, line):
        """Writes one command line without waiting for its answer."""
        if self.proc.poll() is not None:
            raise ProgramError("cannot send %r: the program has ended%s" % (line, self.status()))
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except (OSError, ValueError) as e:
            raise ProgramError("cannot send %r: %s%s" % (line, e, self.status())) from e

    def exchange(self, command, timeout=None):
        """Sends a command and returns its answer lines, the last being "ok",
        "error ..." or "end"."""
        self.send(command)
        deadline = time.monotonic() + self._seconds(timeout)
        answer = []
        while True:
            line = self._answer_line(deadline, command)
            answer.append(line)
            if line in ("ok", "end") or line.startswith("error"):
                return answer

    def command(self, command, timeout=None, allow_error=False):
        """Sends a command and returns its answer, "ok"; raises ProgramError
        on "error ..." unless allow_error."""
        answer = self.exchange(command, timeout)[-1]
        if answer.startswith("error") and not allow_error:
            raise ProgramError("%r answered %r" % (command, answer))
        return answer

    def dump(self, timeout=None):
        answer = self.exchange("dump", timeout)
        if answer[-1] != "end":
            raise ProgramError("dump answered %r" % answer[-1])
        return Dump(answer[:-1])

    def wait_until(self, predicate, timeout=None, interval=0.05, what=None):
        """Dumps until predicate(dump) holds; returns that dump."""
        last = [None]

        def probe():
            last[0] = self.dump()
            return predicate(last[0])

        try:
            wait_until(probe, self._seconds(timeout), interval, what or "a dump that satisfies the condition")
        except WaitTimeout as e:
            raise WaitTimeout("%s; last %r%s" % (e, last[0], self.status())) from None
        return last[0]

    def drain_messages(self, wait=0.0):
        """Collects the lines that come with no command waiting, for `wait`
        seconds or until the output ends; returns the messages."""
        deadline = time.monotonic() + wait
        while True:
            line = self._take_line()
            if line is None:
                if not self._fill(deadline - time.monotonic()):
                    return self.messages
            elif not self._collect(line):
                self.unsolicited.append(line)

    # -- life

    def alive(self):
        return self.proc.poll() is None

    def stderr(self):
        """The end of what the program wrote to its standard error."""
        if not self.stderr_path:
            return ""
        try:
            self._stderr.flush()
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except (OSError, ValueError):
            return ""

    def status(self):
        """" (program running)" or " (program ended with N)", then the end of its
        standard error: for the text of a failure."""
        rc = self.proc.poll()
        state = " (program running)" if rc is None else " (program ended with %s)" % rc
        tail = self.stderr()
        return state + ("; its stderr ends with:\n" + tail if tail else "")

    def wait_exit(self, timeout=None):
        """Waits for the program to end; returns its exit status."""
        seconds = self._seconds(timeout)
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise ProgramError("the program did not end within %.0f s%s" % (seconds, self.status())) from None

    def quit(self, timeout=None):
        """Closes the window; returns the exit status. A program that does not
        end in time is killed, and ProgramError raised."""
        if self.alive():
            try:
                self.send("quit")
            except ProgramError:
                pass
        try:
            return self.wait_exit(timeout)
        except ProgramError:
            stop_process(self.proc, grace=5.0)
            raise

    def close(self, grace=3.0):
        """Ends the program (quit, else its process group is signalled) and
        releases the pipes; the end of every test or script run."""
        def quit_():
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
        stop_process(self.proc, quit_, grace)
        close_quietly(self.proc.stdin)
        close_quietly(self.proc.stdout)
        if self.stderr_path:
            close_quietly(self._stderr)
