"""A continuous run end to end: start, readings, stop, the record file, the replayed
trace on the window, then zoom and the inspection cursor with the arrow keys."""

import time

import qor

# Whole psi per reading; the gauge sends one a second, as the real one does.
VALUES = [1000, 2000, 3000, 4000, 500, 5000, 250, 6000]
PLOT_HEIGHT = 606
CHART_TOP = 32  # the chart's pictures sit 32 pixels below the client area's top
LIME = (0, 255, 0)
SCALE_DIVISOR = {1: 6700, 2: 3349}  # 400-bar gauge, zoom 1 and 2


def height(psi, zoom):
    h = psi * PLOT_HEIGHT // SCALE_DIVISOR[zoom]
    return max(-63, min(PLOT_HEIGHT, h))


def window_y(psi, zoom):
    return CHART_TOP + PLOT_HEIGHT - height(psi, zoom)


def whole_psi(sample_text):
    number, unit = sample_text.split(" ")
    assert unit == "Psi", sample_text
    return int(float(number))


class RecordingTest(qor.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.sim, self.app = self.start_gauge(["%d.5psi" % v for v in VALUES], period="1000")
        self.app.wait_until(lambda d: d["Button2"].visible, what="the enter button")
        self.app.command("click Button2")

    def assert_trace(self, png, samples, zoom):
        values = [whole_psi(s) for s in samples]
        for i, v in enumerate(values):
            x, y = 46 + i, window_y(v, zoom)
            near = [png.pixel(x, yy) for yy in (y - 1, y, y + 1) if 0 <= yy < png.height]
            self.assertIn(LIME, near, "sample %d (%d psi) at zoom %d: no lime near %d,%d" % (i, v, zoom, x, y))
            if i < len(values) - 1:
                # A line's end point is not painted: only the last sample lacks its own pixel.
                self.assertEqual(png.pixel(x, y), LIME, "sample %d (%d psi) at %d,%d" % (i, v, x, y))
        # Nothing beyond the run.
        for x in (46 + len(values) + 1, 46 + len(values) + 50):
            column = [png.pixel(x, y) for y in range(CHART_TOP, CHART_TOP + 700)]
            self.assertNotIn(LIME, column, "lime in column %d, after the last sample" % x)

    COUNTERS = {"up": "zoomKeyTicks", "down": "zoomKeyTicks", "left": "leftKeyTicks", "right": "rightKeyTicks"}

    def arrow(self, key, ticks=2):
        # The keys are polled every 10 ms: hold the key until the window has
        # counted it for `ticks` ticks (a zoom key needs more than five, a
        # cursor key fewer than 61 to be a single step), whatever the load on
        # the machine. A release is acted on at the next tick that sees no arrow
        # key down; the counter then goes back to 0.
        counter = self.COUNTERS[key]
        self.app.command("key %s press" % key)
        self.app.wait_until(lambda d: d.int(counter) >= ticks, timeout=10,
                            what="%s held for %d ticks" % (key, ticks))
        self.app.command("key %s release" % key)
        self.app.wait_until(lambda d: d.int(counter) == 0, timeout=10, what="%s seen released" % key)

    def test_run_record_file_trace_zoom_and_cursor(self):
        self.app.command("click Button4")
        d = self.app.dump()
        self.assertEqual(d.state["recording"], "1")
        self.assertEqual(d["Button4"].caption, "停止")
        self.assertEqual(d["LabelRec"].caption, "記錄中 .....")
        self.assertFalse(d["AreaSel"].enabled)
        self.assertFalse(d["CursorPanel"].visible)
        # Start moves the keyboard focus on to the next control, the file name box.
        self.app.wait_until(lambda d: d.focus == "Edit1", what="the focus to move on after Start")

        self.app.wait_until(lambda d: int(d.state["sampleCount"]) >= 6, timeout=40, what="six samples")
        d = self.stop_run(self.app)
        n = int(d.state["lastRunSamples"])
        samples = d.samples
        self.assertGreaterEqual(n, 6)
        self.assertEqual(len(samples), n)
        texts = {"%d.5 Psi" % v for v in VALUES}
        self.assertTrue(set(samples) <= texts, samples)
        self.assertEqual(d["Button4"].caption, "開始")
        self.assertEqual(d["LabelRec"].caption, "...")
        self.assertTrue(d["AreaSel"].enabled)
        self.assertEqual(d["LabelNowData"].caption, samples[-1])

        # The record file: a header for the run, then one line per stored sample.
        log = self.read_log().decode("utf-8")
        self.assertTrue(log.endswith("\r\n"))
        self.assertEqual(log.count("\n"), log.count("\r\n"), "a line end without CR")
        lines = log.split("\r\n")[:-1]
        header = max(i for i, line in enumerate(lines) if line.startswith("date:"))
        self.assertRegex(lines[header], r"^date:.+,time:.+ $")
        self.assertEqual(lines[header + 1:], samples)

        # The finished run replayed in lime on the chart.
        self.app.command("grab %s" % self.path("run.png"))
        self.assert_trace(qor.Png(self.path("run.png")), samples, zoom=1)

        # The cursor stands at the first sample.
        d = self.app.dump()
        self.assertTrue(d["CursorPanel"].visible)
        self.assertEqual(d["CursorPanel"].left, 45)
        self.assertEqual(d["LabelShow"].caption, samples[0] + "\n0 sec")

        # Zoom: Up held for seven ticks or more, then released.
        self.app.command("focus Edit1")  # an edit box keeps the arrow keys to itself
        self.arrow("up", ticks=8)
        d = self.app.wait_until(lambda d: d.state["zoom"] == "2", timeout=10, what="zoom 2")
        self.assertEqual(d["Label14"].caption, "2")
        self.app.command("grab %s" % self.path("zoom.png"))
        self.assert_trace(qor.Png(self.path("zoom.png")), samples, zoom=2)

        # Cursor: one step per short press, kept within the run (Left at the first
        # sample stays there).
        self.arrow("left")
        for expected in (46, 47, 48):
            self.arrow("right")
            self.app.wait_until(lambda d: d["CursorPanel"].left == expected, timeout=10,
                                what="the cursor at %d" % expected)
        self.arrow("left")
        d = self.app.wait_until(lambda d: d["CursorPanel"].left == 47, timeout=10, what="the cursor back at 47")
        self.assertEqual(d["LabelShow"].caption, samples[2] + "\n2 sec")
        self.assertEqual(d["LabelShow"].left, 47 + 2)
        self.assertEqual(d["LabelShow"].top, 594 - height(whole_psi(samples[2]), 2))
        self.assertEqual(d.state["zoom"], "2")


class FastGaugeTest(qor.E2ETestCase):
    """A gauge sending ten readings a second: one press of Stop, or Back, ends the run."""

    def setUp(self):
        super().setUp()
        self.sim, self.app = self.start_gauge(["%d.5psi" % v for v in VALUES], period="100")
        self.app.wait_until(lambda d: d["Button2"].visible, what="the enter button")
        self.app.command("click Button2")

    def start_run(self, samples=10):
        self.app.command("click Button4")
        self.app.wait_until(lambda d: int(d.state["sampleCount"]) >= samples, what="%d samples" % samples)

    def test_one_press_of_stop_and_back_each_end_the_run(self):
        for _ in range(3):
            self.start_run()
            self.app.command("click Button4")
            d = self.app.wait_until(lambda d: d.state["recording"] == "0", timeout=2.0,
                                    what="the run to end after one press of Stop")
            self.assertEqual(d["Button4"].caption, "開始")

        self.start_run()
        self.app.command("click ButtonMain")
        d = self.app.wait_until(lambda d: d.state["recording"] == "0", timeout=2.0,
                                what="the run to end after Back")
        self.assertTrue(d["Panel2"].visible)
        logged = len(self.read_log())
        time.sleep(1.5)  # fifteen readings arrive meanwhile
        self.assertEqual(len(self.read_log()), logged, "the log grew after Back")


if __name__ == "__main__":
    qor.main()
