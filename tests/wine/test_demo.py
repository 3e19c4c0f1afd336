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

    def set_dpi(self, dpi):
        """The display scaling Wine gives the prefix's programs (96 DPI is 100 %)."""
        self.run_wine(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                       "/d", str(dpi), "/f"])

    def test_the_client_area_is_kept_at_150_percent(self):
        """At 144 DPI Wine's caption is taller: the window grows by as much and
        keeps its client area (the chart whole), on both pages."""
        self.addCleanup(self.set_dpi, 96)
        sizes = {}
        for dpi in (96, 144):
            self.set_dpi(dpi)
            app = self.start_window(["--demo"])
            d = app.wait_until(lambda d: d["Button2"].visible, timeout=winetest.TIMEOUT, what="the demo gauge")
            start = (d.int("clientWidth"), d.int("clientHeight"), d.frame)
            app.command("click Button2")
            d = app.wait_until(lambda d: d["Button4"].visible, what="the main page")
            sizes[dpi] = [start, (d.int("clientWidth"), d.int("clientHeight"), d.frame)]
            self.assertEqual(app.quit(timeout=winetest.TIMEOUT), 0)
            winetest.wine_prefix.kill_server()
        for page, (at96, at144) in enumerate(zip(sizes[96], sizes[144])):
            self.assertEqual(at144[:2], at96[:2], "page %d: the client area at 150 %% (frames %s, %s)"
                             % (page, at96[2], at144[2]))
        main_client = sizes[96][1]
        self.assertGreaterEqual(main_client[1], 32 + 700, "the chart fits the main page's client area")


if __name__ == "__main__":
    winetest.main()
