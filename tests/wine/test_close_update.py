"""Closing the Windows window during a firmware update, under Wine against the
simulated boot loader on COM5: the close asks whether to cancel the update
(answered Yes by the automation channel), the update ends between two blocks,
and the window closes at once, long before the update would have ended. The
gauge stays in ISP mode: it sends no readings afterwards."""

import subprocess
import time

import winetest
from winetest import qor

FILLER = ["%d.5psi" % v for v in range(2000, 2100)]
IMAGE_SIZE = 16384  # about forty seconds of writing and reading back at 19200 baud


class CloseDuringUpdateTest(winetest.WineTestCase):
    def test_closing_cancels_the_update_between_two_blocks(self):
        script = self.write_file("lines.txt", "".join(line + "\n" for line in FILLER))
        sim = self.start_simulator("--period", "100", "--script", script, "--target", "--isp-delay", "300")
        self.map_com(5, sim.link)
        hex_file = self.write_file("fw.hex", qor.intel_hex(qor.firmware_image(IMAGE_SIZE)))
        app = self.start_window(["--port", "COM5"])
        app.wait_until(lambda d: d["Button2"].visible, timeout=winetest.TIMEOUT, what="the gauge's range")
        app.command("settext FwFileNameEdit " + winetest.windows_path(hex_file))
        app.command("invoke Button14")
        app.wait_until(lambda d: d.state["updateRunning"] == "1", what="the update to start")
        time.sleep(5)  # into ISP mode and some blocks written
        self.assertEqual(app.dump().state["updateRunning"], "1", "the update is still running")

        start = time.monotonic()
        app.command("quit")
        app.drain_messages(30)  # until the program's output ends
        self.assertEqual(app.wait_exit(winetest.TIMEOUT), 0)
        took = time.monotonic() - start
        self.assertLess(took, 15, "closed between two blocks, not after the whole update")
        # The question in the interface language (answered Yes under automation).
        self.assertTrue(any(m.startswith("韌體更新進行中。") for m in app.messages), app.messages)
        # No run command: the gauge stays in its boot loader and sends no readings.
        after = subprocess.run([qor.binary("qor-record"), "--port", sim.link, "--duration", "2", "-q"],
                               capture_output=True, text=True, timeout=winetest.TIMEOUT, cwd=self.workdir)
        self.assertEqual(after.stdout.splitlines()[1:], [], "no readings after a cancelled update")


if __name__ == "__main__":
    winetest.main()
