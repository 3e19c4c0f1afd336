"""Helpers of the Windows end-to-end tests: the Windows programs under Wine in
the tests' own prefix (see wine_prefix.py), on a private X server, against the
Linux simulator on a pseudo-terminal mapped to a COM port of the prefix.

    class T(WineTestCase):
        def test_x(self):
            sim = self.start_simulator("--script", script)     # Linux qor-gauge-sim
            self.map_com(5, sim.link)                          # dosdevices/com5 -> the pty
            app = self.start_window(["--port", "COM5"])        # qor-datalogger.exe --automation

Every test ends every Wine process of the prefix (wineserver -k) and its X
server. Environment (set by CMake): QOR_WINE, QOR_WINE_PREFIX, QOR_WIN_BIN_DIR,
QOR_LINUX_BIN_DIR / QOR_LINUX_PEER_BUILD. Standard library only.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wine_prefix  # noqa: E402

# The Linux simulator and recorder come from the Linux build: tests/e2e/qor.py
# takes its programs from QOR_BIN_DIR.
os.environ["QOR_BIN_DIR"] = wine_prefix.peer_dir()
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import qor  # noqa: E402
import automation  # noqa: E402  (scripts/automation.py, put on the path by qor)

WINE = wine_prefix.WINE
PREFIX = wine_prefix.PREFIX
WIN_BIN_DIR = os.environ.get("QOR_WIN_BIN_DIR", "")
# Wine is slower to start than a native program, the more so on a loaded machine.
TIMEOUT = 60.0 * qor.TIME_SCALE
WINDOW_TITLE = "Pressure Meter"


def wine32_runs():
    """Whether Wine's 32-bit loader runs on this machine. scripts/test-windows.sh
    probes it once and says so in QOR_WINE32_RUNS; run alone, a test probes it
    itself (some kernels have no 32-bit emulation)."""
    said = os.environ.get("QOR_WINE32_RUNS")
    if said in ("0", "1"):
        return said == "1"
    try:
        return subprocess.run(["/usr/lib/wine/wine", "--version"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=60).returncode == 0
    except OSError:
        return False


def windows_path(unix_path):
    """The path as a Windows program of the prefix names it (Z: is the Unix root)."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def unix_path(win_path):
    """A C: path of the prefix as a Unix path."""
    drive, _, rest = win_path.partition(":")
    if drive.upper() != "C":
        raise ValueError("not on C: " + win_path)
    return os.path.join(PREFIX, "drive_c", *[p for p in rest.split("\\") if p])


def win_program(name):
    return os.path.join(WIN_BIN_DIR, name)


class WineTestCase(qor.E2ETestCase):
    """A working folder, an X server and a clean end for every Wine process."""

    LANG = "zh_TW.UTF-8"  # Wine's code page then is CP950, as on a Taiwanese Windows

    def setUp(self):
        for what, value in (("QOR_WINE", WINE), ("QOR_WINE_PREFIX", PREFIX), ("QOR_WIN_BIN_DIR", WIN_BIN_DIR)):
            if not value:
                self.fail("%s is not set (run the test through ctest)" % what)
        if not os.path.isdir(os.path.join(PREFIX, "drive_c")):
            self.fail("no Wine prefix at %s (the wine_e2e.prefix test makes it)" % PREFIX)
        super().setUp()
        # Registered first, so it runs last: nothing of Wine outlives the test.
        self.addCleanup(wine_prefix.kill_server)
        self.x = None

    def wine_env(self, **extra):
        env = wine_prefix.environment(LANG=self.LANG, LC_ALL=self.LANG)
        if self.x:
            env["DISPLAY"] = self.x.display
        env.update(extra)
        return env

    def start_x(self):
        self.x = self.start_xvfb()
        # Wine's programs end before their X server does.
        self.addCleanup(wine_prefix.kill_server)
        return self.x

    def map_com(self, number, target):
        """COMn of the prefix is `target` (a pty's link) until the test ends."""
        link = os.path.join(PREFIX, "dosdevices", "com%d" % number)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(target, link)
        self.addCleanup(lambda: os.path.lexists(link) and os.unlink(link))

    def linux_record_values(self, script, period_ms, rounds=2):
        """The value lines the Linux recorder logs for `rounds` rounds of the
        script file's lines, from a simulator of their own: one round, in the
        order of the script, is returned (the gauge starts its lines from the
        first when a program opens its port)."""
        with open(script, encoding="utf-8") as f:
            count = len([line for line in f.read().split("\n") if line])
        sim = self.start_simulator("--period", period_ms, "--script", script, name="linux-gauge")
        log = self.path("linux.log")
        subprocess.run([qor.binary("qor-record"), "--port", sim.link, "--unit", "Psi", "--every", "1",
                        "--samples", str(rounds * count), "--csv", self.path("linux.csv"), "--log", log, "-q"],
                       check=True, timeout=TIMEOUT, cwd=self.workdir)
        sim.stop()
        with open(log, "rb") as f:
            values = [v for v in f.read().decode("utf-8").split("\r\n")[:-1]
                      if not v.startswith(("date:", "METER", "Chinese", "English"))]
        self.assertEqual(len(values), rounds * count, values)
        for r in range(1, rounds):
            self.assertEqual(values[:count], values[r * count:(r + 1) * count], "the script's lines come round in order")
        return values[:count]

    def start_window(self, args=(), automation_channel=True):
        """qor-datalogger.exe with args (and --automation) in the working folder."""
        if not self.x:
            self.start_x()
        argv = [WINE, win_program("qor-datalogger.exe")] + list(args)
        if automation_channel:
            argv.append("--automation")
        app = automation.Program(argv, cwd=self.workdir, env=self.wine_env(),
                                 stderr_path=self.path("program.err"), timeout=TIMEOUT)
        self.addCleanup(app.close)
        return app

    def run_wine(self, args, timeout=TIMEOUT, check=True):
        """A Windows program to its end; then every program it started ends too."""
        result = subprocess.run([WINE] + list(args), env=self.wine_env(), cwd=self.workdir, capture_output=True,
                                timeout=timeout)
        wine_prefix.wait_server(timeout)
        if check and result.returncode != 0:
            self.fail("%s ended with %d: %s" % (args, result.returncode, result.stderr.decode(errors="replace")))
        return result

    # -- X input

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=dict(os.environ, DISPLAY=self.x.display),
                              check=True, capture_output=True, text=True, timeout=TIMEOUT).stdout

    def window_id(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_TITLE],
                               env=dict(os.environ, DISPLAY=self.x.display), capture_output=True, text=True,
                               timeout=TIMEOUT)
        ids = found.stdout.split()
        return ids[0] if len(ids) == 1 else None

    def client_origin(self):
        """Where the window's client area is on the X screen. Without a window
        manager Wine's X window is the client area itself (the caption and the
        border are left to the manager)."""
        frame = qor.wait_until(lambda: qor.x_frame(self.x.display, WINDOW_TITLE), timeout=TIMEOUT,
                               what="the window on the X server")
        return frame[0], frame[1]

    def click_client(self, x, y):
        """A left click by X input at client coordinates (x, y)."""
        ox, oy = self.client_origin()
        self.xdotool("mousemove", "--sync", ox + x, oy + y)
        self.xdotool("click", "1")

    def keys(self, *keys):
        """Keys typed by X input into the window (after giving it the focus)."""
        window = qor.wait_until(self.window_id, timeout=TIMEOUT, what="the window's X id")
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", *keys)


# ---------------------------------------------------------------- shell links


def read_shortcut(path):
    """The fields of a Windows shell link (.lnk) the tests look at: target
    (the local base path), name (the description), working_dir, arguments,
    icon."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("%s is not a shell link" % path)
    flags = struct.unpack_from("<I", data, 0x14)[0]
    unicode = bool(flags & 0x80)
    at = 0x4C
    if flags & 0x01:  # an item id list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    fields = {"target": None}
    if flags & 0x02:  # link info
        size, header, info_flags, _, base = struct.unpack_from("<IIIII", data, at)
        if info_flags & 0x01:
            if header >= 0x24:
                base_unicode = struct.unpack_from("<I", data, at + 0x1C)[0]
                end = data.index(b"\0\0", at + base_unicode)
                while (end - (at + base_unicode)) % 2:
                    end = data.index(b"\0\0", end + 1)
                fields["target"] = data[at + base_unicode:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", at + base)
                fields["target"] = data[at + base:end].decode("mbcs" if os.name == "nt" else "latin-1")
        at += size
    for bit, key in ((0x04, "name"), (0x08, "relative_path"), (0x10, "working_dir"), (0x20, "arguments"),
                     (0x40, "icon")):
        if not flags & bit:
            fields[key] = None
            continue
        count = struct.unpack_from("<H", data, at)[0]
        at += 2
        width = 2 if unicode else 1
        raw = data[at:at + count * width]
        at += count * width
        # (Wine counts a terminating NUL in; Windows does not.)
        fields[key] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
    return fields


main = qor.main
