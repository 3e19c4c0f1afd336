"""A run of the Windows window under Wine goes on while a modal loop runs: the
chart's menu, a message box, a file dialog, the system menu and the move
loop (the system menu's Move, by keyboard) are each held open for several
seconds during a continuous run against the Linux simulator on COM5 (ten
readings a second). Samples are stored during each of them and after it, the
run ends only by Stop, and memo.log holds every reading in the gauge's order
(no gap where a menu or a box was open)."""

import importlib.util
import os
import subprocess
import time

import winetest
from winetest import qor

# The window test's readers of memo.log (tests/e2e has a test_window too).
_spec = importlib.util.spec_from_file_location(
    "wine_test_window", os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_window.py"))
_window = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_window)
contiguous_in_cycle, log_runs = _window.contiguous_in_cycle, _window.log_runs

# 37 distinct readings: a gap in the run shows as a break in their order.
SCRIPT = ["%d.5psi" % (100 + 3 * i) for i in range(37)]
PERIOD_MS = "100"
HOLD_S = 4.0  # longer than the run's half-second watchdog (five ticks) and Timer1's quiet ticks
CHART_POINT = (400, 300)  # client coordinates inside the chart


class ModalLoopsTest(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        if not qor.have("xdotool"):
            self.fail("xdotool is not installed (scripts/deps.sh installs it)")
        self.script = self.write_file("lines.txt", "".join(line + "\n" for line in SCRIPT))
        sim = self.start_simulator("--period", PERIOD_MS, "--script", self.script)
        self.map_com(5, sim.link)
        self.app = self.start_window(["--port", "COM5"])

    def x_window(self, name):
        """The X window of a Windows window whose title holds `name`."""
        def find():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                     env=dict(os.environ, DISPLAY=self.x.display), capture_output=True,
                                     text=True, timeout=winetest.TIMEOUT).stdout.split()
            return out[0] if out else None
        return qor.wait_until(find, timeout=winetest.TIMEOUT, what="the window " + name)

    def key_to(self, name, key):
        window = self.x_window(name)
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", key)

    # Each modal loop: how it is opened and closed, as a user does.
    def open_menu(self):
        ox, oy = self.client_origin()
        self.xdotool("mousemove", "--sync", ox + CHART_POINT[0], oy + CHART_POINT[1])
        self.xdotool("click", "3")

    def close_menu(self):
        self.keys("Escape")

    def open_message_box(self):
        # The service send button with no command: its message box.
        self.app.command("settext CMDEdit ")
        self.app.command("invoke SenButton")

    def close_message_box(self):
        self.key_to("Mavo", "Return")

    def open_file_dialog(self):
        self.keys("ctrl+shift+s")

    def close_file_dialog(self):
        self.key_to("PNG", "Escape")

    def open_system_menu(self):
        self.keys("alt+space")

    def close_system_menu(self):
        self.keys("Escape")

    def start_move(self):
        # The system menu's Move, by keyboard, then a few steps to the right:
        # Windows' own move loop runs until Return or Escape.
        self.keys("alt+space")
        self.app.wait_until(lambda d: d.state["modal"] == "menu", timeout=winetest.TIMEOUT, what="the system menu")
        self.keys("m")
        self.app.wait_until(lambda d: d.state["modal"] == "move", timeout=winetest.TIMEOUT, what="the move loop")
        for _ in range(3):
            self.keys("Right")

    def end_move(self):
        self.keys("Escape")

    def test_a_run_goes_on_while_a_modal_loop_runs(self):
        app = self.app
        app.wait_until(lambda d: d["Button2"].visible, timeout=winetest.TIMEOUT, what="the gauge's range")
        app.command("click Button2")
        app.wait_until(lambda d: d["Button4"].visible and not d["Panel2"].visible, what="the main page")
        app.command("dialogs shown")  # the boxes below wait for their user
        app.command("click Button4")
        app.wait_until(lambda d: d.int("sampleCount") >= 5, timeout=30, what="the first samples")

        cases = [
            ("the chart's menu", "menu", self.open_menu, self.close_menu),
            ("a message box", "dialog", self.open_message_box, self.close_message_box),
            ("the file dialog", "dialog", self.open_file_dialog, self.close_file_dialog),
            ("the system menu", "menu", self.open_system_menu, self.close_system_menu),
            ("moving the window", "move", self.start_move, self.end_move),
        ]
        for name, kind, open_it, close_it in cases:
            with self.subTest(name):
                open_it()
                d = app.wait_until(lambda d: d.state["modal"] == kind, timeout=winetest.TIMEOUT,
                                   what=name + " open")
                before = d.int("sampleCount")
                time.sleep(HOLD_S)
                d = app.dump()
                self.assertEqual(d.state["modal"], kind, name + " is still open")
                self.assertEqual(d.state["recording"], "1", "the run goes on while " + name + " is open")
                # Ten readings a second, each stored: most of them within the hold.
                self.assertGreaterEqual(d.int("sampleCount") - before, int(HOLD_S * 10 * 0.6), name)
                close_it()
                d = app.wait_until(lambda d: d.state["modal"] == "", timeout=winetest.TIMEOUT, what=name + " closed")
                after = d.int("sampleCount")
                d = app.wait_until(lambda d: d.int("sampleCount") >= after + 5, timeout=10,
                                   what="samples after " + name)
                self.assertEqual(d.state["recording"], "1")

        app.command("dialogs automated")
        samples = self.stop_run(app).samples
        runs = log_runs(self.read_log())
        self.assertEqual(runs[-1][1], samples, "memo.log holds the run as shown")
        self.assertTrue(contiguous_in_cycle(samples, ["%d.5 Psi" % (100 + 3 * i) for i in range(37)]),
                        "every reading in the gauge's order: %r" % samples)
        self.assertEqual(app.quit(timeout=winetest.TIMEOUT), 0)


if __name__ == "__main__":
    winetest.main()
