"""Talks to a running qor-datalogger started with --automation.

The program reads one command a line on standard input and answers on standard
output: "dump" with control lines ending in "end", every other command with one
line ("ok" or "error ..."). See app/qt/automation.h for the commands.

    with Program(["build/bin/qor-datalogger", "--demo", "--automation"]) as p:
        p.wait_until(lambda d: d.visible("Button2"), 20)
        p.command("click Button2")
"""
import os
import selectors
import subprocess
import time


class AutomationError(RuntimeError):
    pass


class Dump:
    """One answer to "dump": controls by name and the state lines."""

    def __init__(self, lines):
        self.controls = {}
        self.state = {}
        self.samples = []
        for line in lines:
            kind, _, rest = line.partition(" ")
            if kind == "ctl":
                fields = rest.split("|")
                self.controls[fields[0]] = fields[1:]
            elif kind == "state":
                key, _, value = rest.partition("|")
                self.state[key] = value
            elif kind == "sample":
                self.samples.append(rest)

    def visible(self, name):
        c = self.controls.get(name)
        return c is not None and c[0] == "1"

    def caption(self, name):
        c = self.controls.get(name)
        return c[6] if c else None

    def number(self, key):
        return int(self.state.get(key, "0"))


class Program:
    def __init__(self, argv, cwd=None, env=None, stderr=None):
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.proc.stdout, selectors.EVENT_READ)
        self.buffer = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AutomationError("no answer from the program in time")
            if not self.selector.select(left):
                continue
            chunk = self.proc.stdout.read()
            if chunk == b"":
                raise AutomationError("the program ended (exit status %s)" % self.proc.poll())
            if chunk:
                self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode("utf-8", "replace")

    def command(self, text, timeout=10.0):
        """Sends one command; returns its answer line, raises on "error"."""
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()
        answer = self._line(time.monotonic() + timeout)
        if answer.startswith("error"):
            raise AutomationError("%s: %s" % (text, answer))
        return answer

    def dump(self, timeout=10.0):
        self.proc.stdin.write(b"dump\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        lines = []
        while True:
            line = self._line(deadline)
            if line == "end":
                return Dump(lines)
            lines.append(line)

    def wait_until(self, predicate, timeout, poll=0.25):
        """Dumps until predicate(dump) holds; returns that dump."""
        deadline = time.monotonic() + timeout
        while True:
            d = self.dump()
            if predicate(d):
                return d
            if time.monotonic() >= deadline:
                raise AutomationError("condition not reached within %g s" % timeout)
            time.sleep(poll)

    def quit(self, timeout=10.0):
        """Closes the window and returns the program's exit status."""
        try:
            self.command("quit")
        except (AutomationError, BrokenPipeError):
            pass
        return self.proc.wait(timeout)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.quit(5)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except (OSError, BrokenPipeError):
                pass
