"""Firmware files that must be refused before anything is sent to the device:
through the command-line flasher (exit status 3 or 4) and through the window's
hidden update button (a message box, shown as a "message" line under
automation). In every case not one byte may reach the port."""
import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

import qor_harness as h
from fault_case import ProgramCase

PROBE = bytes.fromhex("5A03A1A269")
LOAD_ERROR = "Load Hex Error !!"
INVALID_FW = "無效的 FW 檔案,無法進行更新!!"


def good_firmware():
    return h.image_hex(h.firmware_image(4096))


def bad_checksum(line):
    # The last pair is the record's checksum; one more makes the sum wrong.
    value = (int(line[-2:], 16) + 1) & 0xFF
    return line[:-2] + "%02X" % value


def with_lines(text, change):
    lines = text.split("\r\n")[:-1]
    return "".join(change(i, l, len(lines)) + "\r\n" for i, l in enumerate(lines))


def bad_files(work):
    """(name, path, expected qor-flash exit status, expected message)."""
    good = good_firmware()
    rng = random.Random(99)
    files = {
        "every record with a wrong checksum": (
            with_lines(good, lambda i, l, n: bad_checksum(l)), 3, LOAD_ERROR),
        "data records with wrong checksums": (
            with_lines(good, lambda i, l, n: bad_checksum(l) if l[7:9] == "00" else l), 4, INVALID_FW),
        "no end record": (good[:good.rindex(":00000001FF")], 3, LOAD_ERROR),
        "extended address beyond the image (0x0802)": (
            h.hex_record(4, 0, b"\x08\x02") + good, 3, LOAD_ERROR),
        "extended address far beyond the image (0xFFFF)": (
            good.replace(h.hex_record(4, 0, b"\x08\x00"), h.hex_record(4, 0, b"\xFF\xFF")), 3, LOAD_ERROR),
        "a 1 MiB line of digits, then an end record": (
            ":" + "0" * (1 << 20) + "\r\n" + h.hex_record(1, 0), 4, INVALID_FW),
        "4 MiB in one line without an end": ("F" * (4 << 20), 3, LOAD_ERROR),
        "a binary file": (bytes(rng.getrandbits(8) for _ in range(65536)), 3, LOAD_ERROR),
        "an empty file": ("", 3, LOAD_ERROR),
        "valid HEX without the signatures": (h.image_hex(bytes(4096)), 4, INVALID_FW),
    }
    out = []
    for i, (name, (content, status, message)) in enumerate(files.items()):
        path = os.path.join(work, "bad%02d.hex" % i)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("latin-1"))
        out.append((name, path, status, message))
    out.append(("a file that does not exist", os.path.join(work, "missing.hex"), 3, LOAD_ERROR))
    folder = os.path.join(work, "folder.hex")
    os.mkdir(folder)
    out.append(("a folder", folder, 3, LOAD_ERROR))
    return out


class FlasherRefusesBadFiles(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="qor-fault-hex-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.pty = h.GaugePty(os.path.join(self.dir, "port"), hold_slave=True)
        self.addCleanup(self.pty.close)

    def flash(self, path):
        p = subprocess.run([h.program_path("qor-flash"), path, self.pty.link], capture_output=True, timeout=120)
        return p.returncode, p.stderr.decode("utf-8", "replace")

    def test_bad_files_are_refused_and_nothing_is_sent(self):
        for name, path, status, _ in bad_files(self.dir):
            with self.subTest(name):
                rc, err = self.flash(path)
                self.assertEqual(rc, status, err)
                self.assertIn("qor-flash:", err)
                self.assertEqual(self.pty.read_available(wait=0.2), b"", "bytes reached the port")

    def test_a_good_file_does_reach_the_port(self):
        # The same observation sees the probe of a usable file (no target
        # answers; the flasher is stopped while it waits for ISP mode).
        path = os.path.join(self.dir, "good.hex")
        with open(path, "w", newline="") as f:
            f.write(good_firmware())
        p = subprocess.Popen([h.program_path("qor-flash"), path, self.pty.link], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        got = b""
        deadline = time.monotonic() + h.DEFAULT_TIMEOUT
        while PROBE not in got and time.monotonic() < deadline:
            got += self.pty.read_available(wait=0.1)
        self.assertIn(PROBE, got)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(h.DEFAULT_TIMEOUT), 6)  # cancelled


class WindowRefusesBadFiles(ProgramCase):
    def setUp(self):
        super().setUp()
        self.program.wait_until(lambda d: d.int("portOpen") == 1, what="the port to be opened")

    def update_with(self, path):
        self.program.command("settext FwFileNameEdit " + path)
        self.program.command("invoke Button14")

    def wait_message(self, text):
        # Each dump lets the queued click run, and collects messages.
        self.program.wait_until(lambda d: text in self.program.messages, timeout=h.DEFAULT_TIMEOUT,
                                what="the message %r" % text)

    def test_bad_files_show_their_message_and_nothing_is_sent(self):
        for name, path, _, message in bad_files(self.dir):
            with self.subTest(name):
                self.program.messages.clear()
                self.update_with(path)
                self.wait_message(message)
                self.program.dump()
                self.assertEqual(self.pty.read_available(wait=0.2), b"", "bytes reached the port")
        self.assert_quits_cleanly()

    def test_a_good_file_does_reach_the_port(self):
        path = os.path.join(self.dir, "good.hex")
        with open(path, "w", newline="") as f:
            f.write(good_firmware())
        self.update_with(path)
        got = b""
        deadline = time.monotonic() + h.DEFAULT_TIMEOUT
        while PROBE not in got and time.monotonic() < deadline:
            got += self.pty.read_available(wait=0.1)
        self.assertIn(PROBE, got)
        self.program.command("invoke CancelButton")
        self.wait_message("不是在ISP mode")
        self.assert_quits_cleanly()


if __name__ == "__main__":
    unittest.main()
