"""The Windows window under Wine, end to end, against the Linux simulator on a
pseudo-terminal that the Wine prefix maps to COM5: it connects with
--port COM5 and shows the range, enters the main page and starts a run by
clicks of X input at the controls' client coordinates, records a continuous
and a trigger run whose memo.log values are those the Linux recorder writes
for the same gauge lines, zooms and moves the cursor with the keys, and saves
the run as CSV (Ctrl+S) and the chart as PNG (Ctrl+Shift+S); an unplug of
the gauge releases the port (its reader tells the removal: Wine's reads of a
pseudo-terminal that is gone bring nothing, and the port's state can no longer
be had) and the replug connects again, readings and all."""

import csv
import os

import winetest
from winetest import qor

# One reading of each kind the gauge sends (bar, psi, MPa, kg/cm2, negative,
# fractions); only 2500.75 psi reaches the trigger level of 2000 psi.
SCRIPT = ["100.000BAR", "1000.5psi", "-0.125psi", "12.345BAR", "2500.75psi", "0.500MPa", "3.100Kg/", "777psi"]
PERIOD_MS = "150"
TRIGGER_LEVEL = 2000

# The controls' places and sizes in the client area, as the window's design has them.
BUTTON2 = (241, 321, 97, 33)  # 進入程式, on the start page (Panel2 at 0,0)
BUTTON4 = (968, 592, 97, 41)  # 開始 / 停止

PLOT_HEIGHT = 606
CHART_TOP = 32  # the chart's pictures in the client area
SCALE_DIVISOR = {1: 6700, 2: 3349}  # a 400-bar gauge, zoom 1 and 2
LIME = (0, 255, 0)


def centre(place):
    left, top, width, height = place
    return left + width // 2, top + height // 2


def whole_psi(text):
    number, unit = text.split(" ")
    assert unit == "Psi", text
    return int(float(number))


def chart_y(psi, zoom):
    """The image row of a sample on the chart picture."""
    h = max(-63, min(PLOT_HEIGHT, psi * PLOT_HEIGHT // SCALE_DIVISOR[zoom]))
    return PLOT_HEIGHT - h


def log_runs(raw):
    """memo.log as the Windows program writes it (the ANSI code page, CP950
    here): the value lines of each run, after its date/time header."""
    text = raw.decode("cp950")
    assert text.endswith("\r\n"), text[-20:]
    runs = []
    for line in text.split("\r\n")[:-1]:
        if line.startswith("date:"):
            runs.append((line, []))
        elif runs and not line.startswith("METER") and line not in ("Chinese", "English"):
            runs[-1][1].append(line)
    return runs


def contiguous_in_cycle(part, cycle):
    """Whether `part` is a run of consecutive items of the endless repetition of `cycle`."""
    if not part:
        return False
    repeated = cycle * (len(part) // len(cycle) + 2)
    return any(repeated[i:i + len(part)] == part for i in range(len(cycle)))


class WindowUnderWineTest(winetest.WineTestCase):
    def setUp(self):
        super().setUp()
        if not qor.have("xdotool"):
            self.fail("xdotool is not installed (scripts/deps.sh installs it)")
        self.script = self.write_file("lines.txt", "".join(line + "\n" for line in SCRIPT))
        self.linux_values = self.linux_record_values(self.script, PERIOD_MS)
        sim = self.start_simulator("--period", PERIOD_MS, "--script", self.script)
        self.sim = sim
        self.map_com(5, sim.link)
        self.app = self.start_window(["--port", "COM5"])

    def hold(self, key, counter, ticks):
        # The keys are polled every 10 ms: the key is held until the window has
        # counted it for `ticks` ticks, then released.
        self.app.command("key %s press" % key)
        self.app.wait_until(lambda d: d.int(counter) >= ticks, timeout=20, what="%s held" % key)
        self.app.command("key %s release" % key)
        self.app.wait_until(lambda d: d.int(counter) == 0, timeout=20, what="%s released" % key)

    def save_with(self, path, keys):
        self.assertEqual(self.app.command("answer-save " + winetest.windows_path(path)), "ok")
        self.keys(keys)
        qor.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=winetest.TIMEOUT,
                       what="%s written" % path)

    def test_runs_keys_and_exports(self):
        app = self.app
        d = app.wait_until(lambda d: d["Button2"].visible, timeout=winetest.TIMEOUT, what="the gauge's range")
        self.assertEqual(d["ComPortComboBox"].caption, "COM5")
        self.assertEqual(d["MaxBar1"].caption, "5801 Psi")  # 400 bar

        # Into the main page and Start, as a user clicks.
        self.click_client(*centre(BUTTON2))
        app.wait_until(lambda d: d["Button4"].visible and not d["Panel2"].visible, what="the main page")
        self.click_client(*centre(BUTTON4))
        app.wait_until(lambda d: d.state["recording"] == "1", what="the run to start")
        app.wait_until(lambda d: d.int("sampleCount") >= 10, timeout=30, what="ten samples")
        continuous = self.stop_run(app).samples
        self.assertGreaterEqual(len(continuous), 10)
        self.assertTrue(contiguous_in_cycle(continuous, self.linux_values), (continuous, self.linux_values))

        # Up held for more than seven ticks: zoom 2. Right moves the cursor one sample.
        app.command("focus Edit1")  # Up and Down would also change a focused list's item
        self.hold("up", "zoomKeyTicks", 8)
        d = app.wait_until(lambda d: d.state["zoom"] == "2", what="zoom 2")
        self.assertEqual(d["Label14"].caption, "2")
        self.assertEqual(d["CursorPanel"].left, 45)
        self.hold("right", "rightKeyTicks", 2)
        d = app.wait_until(lambda d: d["CursorPanel"].left == 46, what="the cursor on the second sample")
        self.assertTrue(d["LabelShow"].caption.startswith(continuous[1] + "\n"), d["LabelShow"].caption)

        # Ctrl+S: the run as CSV, the texts shown and logged.
        run_csv = self.path("run.csv")
        self.save_with(run_csv, "ctrl+s")
        with open(run_csv, "rb") as f:
            raw = f.read()
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "every line ends in CR LF, once")
        with open(run_csv, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["sample", "time", "elapsed_s", "pressure", "unit"])
        self.assertEqual([r[3] + " " + r[4] for r in rows[1:]], continuous)

        # Ctrl+Shift+S: the chart at zoom 2 with the run's trace.
        chart = self.path("chart.png")
        self.save_with(chart, "ctrl+shift+s")
        png = qor.Png(chart)
        self.assertEqual((png.width, png.height), (945, 700))
        # Every sample's pixel is lime, but where the red cursor (the first
        # two columns) and its label (two lines of text) cover it.
        label_left, label_top = d["LabelShow"].left, d["LabelShow"].top - CHART_TOP
        checked = 0
        for i, text in list(enumerate(continuous[:-1]))[2:]:
            x, y = 46 + i, chart_y(whole_psi(text), 2)
            if label_left - 2 <= x and label_top - 2 <= y <= label_top + 40:
                continue
            self.assertEqual(png.pixel(x, y), LIME, "sample %d (%s) at %d,%d" % (i, text, x, y))
            checked += 1
        self.assertGreater(checked, 2, "samples clear of the cursor's label")

        # A trigger run: nothing until 2500.75 psi, then every reading.
        app.command("select TabbedNotebook1 1")
        app.command("click OneShootData1")
        app.command("focus OneShootData1")
        for digit in str(TRIGGER_LEVEL):
            app.command("key %s tap" % digit)
        app.wait_until(lambda d: d["OneShootData1"].caption == str(TRIGGER_LEVEL), what="the level typed")
        app.command("click Button4")
        app.wait_until(lambda d: d.int("sampleCount") >= 5, timeout=30, what="five samples after the trigger")
        triggered = self.stop_run(app).samples
        self.assertEqual(triggered[0], "2500.75 Psi")
        self.assertTrue(contiguous_in_cycle(triggered, self.linux_values), (triggered, self.linux_values))

        # The record file: a header per run, the values as the Linux recorder writes them.
        runs = log_runs(self.read_log())
        self.assertEqual([values for _, values in runs[-2:]], [continuous, triggered])
        for header, _ in runs:
            # The locale's short date and long time of zh-TW (上午/下午), in CP950.
            self.assertRegex(header, r"^date:\d{4}/\d{1,2}/\d{1,2},time:(上午|下午) ?\d{1,2}:\d\d:\d\d $")

        self.assertEqual(app.quit(timeout=winetest.TIMEOUT), 0)
        self.assertEqual(app.messages, [])

    def test_an_unplug_releases_the_port_and_the_replug_connects_again(self):
        app = self.app
        app.wait_until(lambda d: d["Button2"].visible and d.state["valueText"] != "", timeout=winetest.TIMEOUT,
                       what="the gauge connected, readings coming")
        self.sim.send("unplug")
        d = app.wait_until(lambda d: d.state["portOpen"] == "0" and d["AutoComCheckBox"].checked, timeout=20,
                           what="the port released after the unplug")
        # Said on the start page with the port's reason and its code.
        self.assertTrue(d["PortStatus"].visible)
        self.assertRegex(d["PortStatus"].caption, r"^連接埠已中斷：.*\d")
        self.sim.send("replug")
        d = app.wait_until(lambda d: d.state["portOpen"] == "1", timeout=30,
                           what="the port open again after the replug")
        self.assertFalse(d["PortStatus"].visible)
        # Readings come again: the gauge starts its lines anew after the replug.
        app.command("click Button2")
        app.wait_until(lambda d: d["Button4"].visible, what="the main page")
        app.command("click Button4")
        app.wait_until(lambda d: d.int("sampleCount") >= 3, timeout=30, what="samples after the replug")
        self.assertEqual(app.quit(timeout=winetest.TIMEOUT), 0)
        self.assertEqual(app.messages, [])


if __name__ == "__main__":
    winetest.main()
