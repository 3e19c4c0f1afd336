"""--demo on Windows: the simulated gauge inside the program connects at once
(no pseudo-terminal, no qor-gauge-sim), its range is shown, and a run records
its slow sine."""

import winetest

BAR_TO_PSI = 14.5038
LOW_PSI, HIGH_PSI = 30 * BAR_TO_PSI, 270 * BAR_TO_PSI  # the sine swings from 30 to 270 bar
# 120 bar of amplitude over a minute at 4 readings a second: at most 3.15 bar a
# reading (a slower gauge would step further; the rate itself is tested with
# the in-process port's own tests).
MAX_STEP_PSI = 3.2 * BAR_TO_PSI


class DemoUnderWineTest(winetest.WineTestCase):
    def test_demo_gauge_connects_and_records(self):
        app = self.start_window(["--demo"])
        d = app.wait_until(lambda d: d["Button2"].visible, timeout=winetest.TIMEOUT, what="the demo gauge's range")
        # The built-in gauge takes the place the first --port path would have.
        self.assertEqual(d["ComPortComboBox"].caption, "COM50")
        self.assertEqual(d["MaxBar1"].caption, "5801 Psi")  # 400 bar
        app.command("click Button2")
        app.command("click Button4")
        app.wait_until(lambda d: d.int("sampleCount") >= 8, timeout=30, what="eight samples")
        samples = self.stop_run(app).samples
        values = []
        for text in samples:
            number, unit = text.split(" ")
            self.assertEqual(unit, "Psi")
            values.append(float(number))
        for v in values:
            self.assertTrue(LOW_PSI - 1 <= v <= HIGH_PSI + 1, values)
        steps = [abs(b - a) for a, b in zip(values, values[1:])]
        self.assertLessEqual(max(steps), MAX_STEP_PSI, values)
        self.assertGreater(max(steps), 0, "the readings change")
        self.assertEqual(app.quit(timeout=winetest.TIMEOUT), 0)
        self.assertEqual(app.messages, [])


if __name__ == "__main__":
    winetest.main()
