"""The gauge link end to end: the simulated gauge on a pseudo-terminal given with --port."""


import qor

CONNECTED = "已連線 ..."


class GaugeLinkTest(qor.E2ETestCase):
    def setUp(self):
        super().setUp()
        # Readings the parser turns into known texts in the default unit, Psi.
        self.sim, self.app = self.start_gauge(["250.0BAR", "100.0psi", "-12.5psi", "1.234MPa"])

    def seen_values(self, wanted, timeout=qor.DEFAULT_TIMEOUT):
        """Polls until every text of `wanted` has been the current reading once."""
        seen = set()

        def probe(d):
            seen.add(d.state["valueText"])
            return wanted <= seen

        return self.app.wait_until(probe, timeout, interval=0.05, what="the readings %s" % sorted(wanted))

    def test_range_line_connects_and_readings_arrive(self):
        d = self.app.wait_until(lambda d: d["Button2"].visible, what="the enter button")
        self.assertEqual(d["Label10"].caption, CONNECTED)
        # 400 bar in Psi: the range line " 400METER" of the simulated gauge.
        self.assertEqual(d["MaxBar1"].caption, "5801 Psi")
        self.assertEqual(d.state["portOpen"], "1")
        # The scan found the port and stopped searching.
        self.assertFalse(d["AutoComCheckBox"].checked)
        self.assertEqual(d["ComPortComboBox"].itemIndex, 50)  # the first --port path is COM50
        self.assertEqual(self.app.messages, [])

        self.seen_values({"3625.943 Psi", "100.0 Psi", "-12.5 Psi", "178.976 Psi"})

        log = self.read_log().decode("utf-8")
        self.assertTrue(log.startswith("Chinese\r\ndate:"), log)
        self.assertIn("\r\nMETER(Bar)= 400 \r\n", log)

    def test_unplug_and_replug_reconnect_without_restart(self):
        self.app.wait_until(lambda d: d["Button2"].visible and d.state["valueText"], what="the first readings")
        self.assertEqual(self.read_log().count(b"METER(Bar)= 400 \r\n"), 1)

        self.sim.send("unplug")
        d = self.app.wait_until(lambda d: d.state["portOpen"] == "0", what="the port to be released")
        # Released like "Release" does, and searching again.
        self.assertTrue(d["AutoComCheckBox"].checked)
        self.assertFalse(d["ComStopBox"].checked)
        # The start page says the port was lost (with the port's own words
        # where it has any: a pseudo-terminal's closed end has none).
        self.assertTrue(d["PortStatus"].visible)
        self.assertRegex(d["PortStatus"].caption, r"^連接埠已中斷(：\S.*)?$")
        self.assertNotIn("Unknown error", d["PortStatus"].caption)

        self.sim.send("replug")
        d = self.app.wait_until(lambda d: d.state["portOpen"] == "1", what="the port to be opened again")
        self.assertFalse(d["AutoComCheckBox"].checked)
        self.assertFalse(d["PortStatus"].visible)
        # The gauge powers on again on the new link: its range line and new readings arrive.
        qor.wait_until(lambda: self.read_log().count(b"METER(Bar)= 400 \r\n") == 2,
                       what="the range line after the replug")
        self.seen_values({"3625.943 Psi", "100.0 Psi"})
        self.assertEqual(self.app.messages, [])
        self.assertIsNone(self.app.proc.poll())


class OtherUnitTest(qor.E2ETestCase):
    def test_display_unit_applies_to_range_and_readings(self):
        _, app = self.start_gauge(["0.7BAR"])
        app.wait_until(lambda d: d["Button2"].visible, what="the enter button")
        app.command("select UnitSelComboBox 3")  # Mpa
        d = app.wait_until(lambda d: d.state["valueText"] == "0.07 Mpa", what="a reading in Mpa")
        self.assertEqual(d["MaxBar1"].caption, "40.0 Mpa")
        self.assertEqual(d["LabelUnit"].caption, "Mpa")


if __name__ == "__main__":
    qor.main()
