"""Firmware updates end to end against the simulated gauge's boot loader
(qor-gauge-sim --target): through the window's hidden "FW Update" button, and with
the command-line flasher qor-flash. Small images keep them quick; at 19200 baud
every kilobyte costs about 1.2 s each way."""

import subprocess

import qor

# The restarted gauge begins its lines again from the first; these first lines
# come only once before the update (the rest of the script is long enough not to
# wrap around during the test), so seeing one again means the gauge restarted.
MARKERS = ["%d.5psi" % v for v in range(100, 110)]
MARKER_TEXTS = {"%d.5 Psi" % v for v in range(100, 110)}
FILLER = ["%d.5psi" % v for v in range(2000, 3000)]

FAILURE_MESSAGES = ("Load Hex Error !!", "Rom Address error", "無效的 FW 檔案,無法進行更新!!",
                    "不是在ISP mode", "Cancel !!")


class WindowUpdateTest(qor.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.sim, self.app = self.start_gauge(MARKERS + FILLER, "--target", "--isp-delay", "300")

    def past_markers(self, d):
        text = d.state["valueText"]
        return text.endswith(" Psi") and float(text.split()[0]) >= 2000

    def test_fw_update_button_writes_the_image_and_the_gauge_restarts(self):
        hex_file = self.write_file("fw.hex", qor.intel_hex(qor.firmware_image(4096)))
        self.app.wait_until(self.past_markers, timeout=30, what="the gauge's lines past the first ones")

        self.app.command("settext FwFileNameEdit %s" % hex_file)
        self.assertEqual(self.app.dump()["FwFileNameEdit"].caption, hex_file)
        self.app.command("invoke Button14")

        # The window stays responsive during the update (it waits for replies while
        # handling events); when the run command has started the application, the
        # gauge comes back with its first lines.
        self.app.wait_until(lambda d: d.state["valueText"] in MARKER_TEXTS, timeout=90, interval=0.05,
                            what="the gauge's first lines after the update")
        self.assertEqual([m for m in self.app.messages if m in FAILURE_MESSAGES], [])
        self.assertEqual(self.app.messages, [])
        self.assertEqual(self.app.dump().state["portOpen"], "1")

    def test_image_without_signatures_is_refused(self):
        image = bytearray(qor.firmware_image(1024))
        image[48:64] = b"not the firmware"
        hex_file = self.write_file("other.hex", qor.intel_hex(bytes(image)))
        d = self.app.wait_until(self.past_markers, timeout=30, what="the gauge's lines past the first ones")
        self.app.command("settext FwFileNameEdit %s" % hex_file)
        self.app.command("invoke Button14")
        qor.wait_until(lambda: self.app.drain_messages(0.2), what="the refusal")
        self.assertEqual(self.app.messages, ["無效的 FW 檔案,無法進行更新!!"])
        # Nothing was sent: the gauge goes on with its lines and was not restarted.
        before = self.app.dump().state["valueText"]
        d = self.app.wait_until(lambda d: d.state["valueText"] != before, what="the next reading")
        self.assertTrue(self.past_markers(d), d.state["valueText"])


class FlasherTest(qor.E2ETestCase):
    def test_qor_flash_updates_the_simulated_target(self):
        hex_file = self.write_file("fw.hex", qor.intel_hex(qor.firmware_image(8192)))
        sim = self.start_simulator("--period", "200", "--target", "--isp-delay", "300")
        result = subprocess.run([qor.binary("qor-flash"), "--quiet", hex_file, sim.link], capture_output=True,
                                text=True, timeout=180, cwd=self.workdir)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("blocks: 64 of 64 verified", result.stdout)
        self.assertIn("update complete: every block verified", result.stdout)

    def test_qor_flash_refuses_a_file_that_is_not_firmware(self):
        image = bytearray(qor.firmware_image(1024))
        image[0:16] = b"something else  "
        hex_file = self.write_file("other.hex", qor.intel_hex(bytes(image)))
        sim = self.start_simulator("--period", "200", "--target")
        result = subprocess.run([qor.binary("qor-flash"), hex_file, sim.link], capture_output=True, text=True,
                                timeout=60, cwd=self.workdir)
        self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
        self.assertIn("header signatures", result.stderr)


if __name__ == "__main__":
    qor.main()
