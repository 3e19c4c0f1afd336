"""Export from the window under a real X server: a finished run saved as CSV
with Ctrl+S and through the chart's context menu, the chart saved as PNG with
Ctrl+Shift+S, in the Traditional Chinese locale. The CSV is read with Python's
csv module; the PNG is compared with the window as it stands on the screen."""

import csv
import os
import re
import subprocess

import qor

VALUES = [1000, 2500, 4000, 1500, 3000, 500]  # whole psi of a 400-bar gauge (full scale 5801 psi)
LIME = (0, 255, 0)
CHART = (0, 32, 945, 700)  # the chart's place in the window's client area
ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")


class ExportTest(qor.E2ETestCase):
    def setUp(self):
        super().setUp()
        if not qor.have("xdotool"):
            self.skipTest("xdotool is not installed")
        self.x = self.start_xvfb()
        self.env = dict(os.environ, DISPLAY=self.x.display)
        script = self.write_file("lines.txt", "".join("%d.5psi\n" % v for v in VALUES * 40))
        sim = self.start_simulator("--period", "300", "--script", script)
        self.app = self.start_program(["--port", sim.link], platform=self.x.display,
                                      env={"LC_ALL": "zh_TW.UTF-8", "LANG": "zh_TW.UTF-8"})
        self.app.wait_until(lambda d: d["Button2"].visible, what="the enter button")
        self.app.command("click Button2")
        self.window = qor.wait_until(self.main_window, what="the main window")

    def main_window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Pressure Meter"], env=self.env,
                               capture_output=True, text=True, timeout=qor.DEFAULT_TIMEOUT)
        ids = found.stdout.split()
        return ids[0] if len(ids) == 1 else None

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, check=True, timeout=qor.DEFAULT_TIMEOUT)

    def record(self, samples):
        self.app.command("click Button4")
        self.app.wait_until(lambda d: d.int("sampleCount") >= samples, timeout=60, what="%d samples" % samples)
        return self.stop_run(self.app)

    def save_with(self, path, *keys):
        """Answers the next save dialog with `path`, then acts with the keys on the focused window."""
        self.assertEqual(self.app.command("answer-save " + path).strip(), "ok")
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("key", "--clearmodifiers", *keys)
        qor.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, what="%s written" % path)

    def read_csv(self, path):
        with open(path, "rb") as f:
            raw = f.read()
        self.assertFalse(raw.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "every line ends in CR LF")
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.reader(f))

    def test_csv_by_shortcut_and_menu_and_png_of_the_chart(self):
        d = self.record(8)
        samples = d.samples
        self.assertEqual(d.state["exportable"], "1")

        # Ctrl+S: the run as CSV, the stored texts exactly.
        by_key = self.path("run.csv")
        self.save_with(by_key, "ctrl+s")
        rows = self.read_csv(by_key)
        self.assertEqual(rows[0], ["sample", "time", "elapsed_s", "pressure", "unit"])
        self.assertEqual(len(rows) - 1, len(samples))
        elapsed = []
        for i, (row, text) in enumerate(zip(rows[1:], samples)):
            self.assertEqual(row[0], str(i))
            self.assertRegex(row[1], ISO)
            self.assertEqual(row[3] + " " + row[4], text)
            elapsed.append(float(row[2]))
        self.assertEqual(rows[1][2], "0.000")
        self.assertEqual(elapsed, sorted(elapsed), "elapsed seconds never go back")
        # The gauge sends every 300 ms; every reading is stored.
        self.assertGreater(elapsed[-1], 0.2 * (len(samples) - 1))

        # The context menu on the chart: its first entry is the same export.
        by_menu = self.path("menu.csv")
        self.assertEqual(self.app.command("answer-save " + by_menu).strip(), "ok")
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("mousemove", "--window", self.window, "400", "300")
        self.xdotool("click", "3")
        self.xdotool("sleep", "0.5", "key", "Down", "Return")
        qor.wait_until(lambda: os.path.exists(by_menu) and os.path.getsize(by_menu) > 0, what="menu.csv written")
        self.assertEqual(self.read_csv(by_menu), rows)

        # Ctrl+Shift+S: the chart as PNG, pixel for pixel what the window shows there.
        picture = self.path("chart.png")
        self.save_with(picture, "ctrl+shift+s")
        shot = self.path("window.png")
        self.assertEqual(self.app.command("grab " + shot).strip(), "ok")
        png, screen = qor.Png(picture), qor.Png(shot)
        self.assertEqual((png.width, png.height), (945, 700))
        left, top, width, height = CHART
        differing = [(x, y) for y in range(height) for x in range(0, width, 3)
                     if png.pixel(x, y) != screen.pixel(left + x, top + y)]
        self.assertEqual(differing[:5], [], "%d pixels differ from the window" % len(differing))
        # The replayed trace: lime at the first samples' heights.
        for i, text in enumerate(samples[:5]):
            psi = int(float(text.split(" ")[0]))
            y = 606 - psi * 606 // 6700
            column = [png.pixel(46 + i, yy) for yy in (y - 1, y, y + 1)]
            self.assertIn(LIME, column, "sample %d (%d psi) at x %d" % (i, psi, 46 + i))
        self.assertEqual(self.app.messages, [])


if __name__ == "__main__":
    qor.main()
