"""A trigger-mode run end to end: the level typed into the trigger box, the wait for
it, the run from the reading that reaches it, and the end by a change of mode."""


import qor

WAITING = "等待觸發 ..."
RECORDING = "記錄中 ....."


class TriggerTest(qor.E2ETestCase):
    def test_trigger_level_wait_and_run(self):
        # Readings below the level only: 2999.9 psi is 2999 whole psi.
        sim, app = self.start_gauge(["1000.0psi", "2999.9psi", "-5.0psi"])
        app.wait_until(lambda d: d["Button2"].visible, what="the enter button")
        app.command("click Button2")

        app.command("select TabbedNotebook1 1")
        d = app.dump()
        self.assertEqual(d["TabbedNotebook1"].itemIndex, 1)
        self.assertTrue(d["OneShootData1"].visible)
        self.assertTrue(d["Label4"].visible)
        self.assertFalse(d["AreaSel"].visible)
        self.assertEqual(d["OneShootData1"].caption, "0")

        # A click clears the box; digits, keypad digits, the point and Backspace edit it.
        app.command("click OneShootData1")
        # A synthesised click does not move the focus as a real one does.
        app.command("focus OneShootData1")
        self.assertEqual(app.dump()["OneShootData1"].caption, "")
        for key in ("3", "kp0", "0", "0", "period", "2", "5", "9", "backspace", "6"):
            app.command("key %s tap" % key)
        self.assertEqual(app.dump()["OneShootData1"].caption, "3000.256")

        app.command("click Button4")
        d = app.dump()
        self.assertEqual(d.state["recording"], "1")
        self.assertEqual(d["LabelRec"].caption, WAITING)
        self.assertFalse(d["Button4"].enabled)
        self.assertFalse(d["OneShootData1"].enabled)
        # The level is read to hundredths and written back.
        self.assertEqual(d["OneShootData1"].caption, "3000.25")
        # Start moves the focus on to the file name box, also when it disables the
        # start button; Space typed there does not leave the page.
        app.wait_until(lambda d: d.focus == "Edit1", what="the focus on the file name box after Start")
        app.command("key space press")
        app.command("key space release")
        d = app.dump()
        self.assertFalse(d["Panel2"].visible)
        self.assertEqual(d.state["recording"], "1")

        # Readings below the level are counted, not stored.
        seen = set()

        def below_level_seen(d):
            seen.add(d.state["valueText"])
            return {"1000.0 Psi", "2999.9 Psi", "-5.0 Psi"} <= seen

        d = app.wait_until(below_level_seen, interval=0.05, what="the readings below the level")
        self.assertEqual(d.state["sampleCount"], "0")
        self.assertEqual(d["LabelRec"].caption, WAITING)
        self.assertFalse(d["Button4"].enabled)

        # 3000.1 psi is 3000 whole psi: it reaches the level (compared in whole psi)
        # and is the run's first sample; every reading after it is stored.
        sim.send("send 3000.1psi")
        d = app.wait_until(lambda d: int(d.state["sampleCount"]) >= 4, what="the run after the trigger")
        self.assertEqual(d.samples[0], "3000.1 Psi")
        self.assertTrue(set(d.samples[1:]) <= {"1000.0 Psi", "2999.9 Psi", "-5.0 Psi"}, d.samples)
        self.assertEqual(d["LabelRec"].caption, RECORDING)
        self.assertTrue(d["Button4"].enabled)
        self.assertEqual(d["Button4"].caption, "停止")

        # Back to continuous mode: no sample is taken any more, and the run ends at
        # the next tick without a replay or a cursor.
        app.command("select TabbedNotebook1 0")
        d = app.dump()
        self.assertEqual(d.state["recording"], "0")
        self.assertTrue(d["AreaSel"].visible)
        self.assertFalse(d["OneShootData1"].visible)
        d = app.wait_until(lambda d: d["Button4"].caption == "開始", what="the end of the run")
        self.assertEqual(d.state["lastRunSamples"], "0")
        self.assertFalse(d["CursorPanel"].visible)

        # The record file: the run's header, written at the start, then the samples.
        lines = self.read_log().decode("utf-8").split("\r\n")[:-1]
        header = max(i for i, line in enumerate(lines) if line.startswith("date:"))
        stored = lines[header + 1:]
        self.assertEqual(stored[0], "3000.1 Psi")
        self.assertGreaterEqual(len(stored), 4)


if __name__ == "__main__":
    qor.main()
