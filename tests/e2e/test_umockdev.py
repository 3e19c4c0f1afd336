"""The bridge scan end to end: the program, started without options, finds a CP2102
that umockdev emulates in /sys and /dev and reads the gauge's lines from it.

umockdev backs the emulated /dev/ttyUSB0 by a pseudo-terminal. umockdev-run keeps
the master side to itself, so the test bed is built here through umockdev's
library (GObject introspection) and the program runs with its preload library,
as umockdev-wrapper runs it; the test writes the gauge's lines into the master.
"""

import os
import time
import unittest

import qor

HERE = os.path.dirname(os.path.abspath(__file__))
DESCRIPTION = os.path.join(HERE, "..", "devices", "cp2102.umockdev")

try:
    import gi
    gi.require_version("UMockdev", "1.0")
    from gi.repository import UMockdev
except (ImportError, ValueError):
    UMockdev = None


@unittest.skipIf(UMockdev is None, "umockdev's introspection data (gir1.2-umockdev-1.0) is not installed")
class UmockdevBridgeTest(qor.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.testbed = UMockdev.Testbed.new()
        self.addCleanup(self._drop_testbed)
        self.assertTrue(self.testbed.add_from_file(DESCRIPTION))
        self.master = self.testbed.get_dev_fd("/dev/ttyUSB0")
        self.assertGreaterEqual(self.master, 0, "ttyUSB0 is not backed by a pseudo-terminal")
        os.set_blocking(self.master, False)
        env = {
            "UMOCKDEV_DIR": self.testbed.get_root_dir(),
            "LD_PRELOAD": ("libumockdev-preload.so.0 " + os.environ.get("LD_PRELOAD", "")).strip(),
            # The preload library comes after a sanitizer runtime otherwise.
            "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""),
        }
        self.app = self.start_program([], env=env)

    def _drop_testbed(self):
        # Removes the test bed's folder.
        self.testbed = None

    def gauge_writes(self, data):
        try:
            os.write(self.master, data)
        except BlockingIOError:
            pass  # nobody reads yet; the line is simply lost, as on a real line

    def test_scan_finds_the_cp2102_and_gauge_lines_arrive(self):
        d = self.app.wait_until(lambda d: not d["AutoComCheckBox"].checked, what="the scan to find the bridge")
        # The emulated bridge is ttyUSB0, that is COM1; it was opened, not merely found.
        self.assertEqual(d["ComPortComboBox"].itemIndex, 1)
        self.assertEqual(d.state["portOpen"], "1")
        self.assertEqual(self.app.messages, [])
        self.assertEqual(d["Label10"].caption, "連線中 ...")
        self.assertFalse(d["Button2"].visible)

        # The gauge switched on: its range line, then readings. The port drops what
        # was pending when it was opened, so keep sending until both are seen.
        def lines_arrived():
            self.gauge_writes(b" 400METER\r\n12.5psi\r\n")
            time.sleep(0.2)
            d = self.app.dump()
            return d if d["Button2"].visible and d.state["valueText"] == "12.5 Psi" else None

        d = qor.wait_until(lines_arrived, what="the gauge's lines through the emulated bridge")
        self.assertEqual(d["Label10"].caption, "已連線 ...")
        self.assertEqual(d["MaxBar1"].caption, "5801 Psi")
        self.assertIn(b"METER(Bar)= 400 \r\n", self.read_log())


if __name__ == "__main__":
    qor.main()
