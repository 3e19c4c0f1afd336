"""qor-record without --port: it waits for a CP210x bridge, finds it with the
same bridge scan as the window and records from it. The bridge is a CP2102
that umockdev emulates in /sys and /dev, plugged in while qor-record waits;
its /dev/ttyUSB0 is backed by a pseudo-terminal whose master side the test
writes the gauge's lines into (see tests/e2e/test_umockdev.py).
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import qor  # noqa: E402

from test_record import Recorder, read_csv  # noqa: E402

DESCRIPTION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "devices", "cp2102.umockdev")

try:
    import gi
    gi.require_version("UMockdev", "1.0")
    from gi.repository import UMockdev
except (ImportError, ValueError):
    UMockdev = None


@unittest.skipIf(UMockdev is None, "umockdev's introspection data (gir1.2-umockdev-1.0) is not installed")
class BridgeScan(qor.E2ETestCase):
    def test_waits_for_a_bridge_and_records_from_it(self):
        testbed = UMockdev.Testbed.new()
        env = {
            "UMOCKDEV_DIR": testbed.get_root_dir(),
            "LD_PRELOAD": ("libumockdev-preload.so.0 " + os.environ.get("LD_PRELOAD", "")).strip(),
            # The preload library comes after a sanitizer runtime otherwise.
            "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""),
        }
        rec = Recorder(self, ["--samples", "2", "--csv", "out.csv"], env=env, stdout=subprocess.DEVNULL)
        rec.wait_stderr("waiting for a CP210x bridge to be plugged in")

        self.assertTrue(testbed.add_from_file(DESCRIPTION))
        master = testbed.get_dev_fd("/dev/ttyUSB0")
        self.assertGreaterEqual(master, 0, "ttyUSB0 is not backed by a pseudo-terminal")
        rec.wait_stderr("recording from /dev/ttyUSB0")
        os.write(master, b" 400METER\r\n12.5psi\r\n-3.25psi\r\n99.0psi\r\n")
        self.assertEqual(rec.wait(), 0, rec.stderr())
        self.assertEqual([r[3] + " " + r[4] for r in read_csv(self.path("out.csv"))], ["12.5 Psi", "-3.25 Psi"])


if __name__ == "__main__":
    qor.main()
