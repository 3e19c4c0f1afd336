"""Garbage on the line at the line's full rate: random bytes, storms of packet
start bytes, lines that never end, NUL bytes, hostile numbers, and 64 KiB
without a line end. The window must keep answering, and the readings that
follow must be parsed as usual.

QOR_FAULT_GARBAGE_SECONDS sets how long the garbage flows (default 20)."""
import os
import random
import threading
import time
import unittest

import qor_harness as h
from fault_case import ProgramCase

DURATION = float(os.environ.get("QOR_FAULT_GARBAGE_SECONDS", "20"))
# How long one answer may take before the window counts as frozen. Generous:
# the check is for a freeze, not for speed.
ANSWER_TIMEOUT = 5.0


def garbage_phases(rng):
    """An endless sequence of byte strings, each about a second of the line."""
    second = int(h.LINE_BYTES_PER_SECOND)
    hostile = [
        b" 0METER\r\n",                                   # a range of 0 bar
        b" 99999999999999999999999999METER\r\n",          # a range beyond 32 bits
        b" METER\r\n",                                    # a range without digits
        b"-99999999999999999999999999psi\r\n",
        b"99999999999999999999.999BAR\r\n",
        b"4294967295.999MPa\r\n",
        b"65535psi\r\n", b"-0.000Kg/\r\n", b"--\r\n", b"1)\r\n", b".5psi\r\n",
        b"\xff\xfe\xfd\x80\r\n", b"1" * 300 + b"psi\r\n",
    ]
    while True:
        yield bytes(rng.getrandbits(8) for _ in range(second))
        yield b"Z" * second
        yield b"Z\xff" + bytes(rng.getrandbits(8) for _ in range(300)) + b"Z\x00iZ\x01iZ\x03\xa1\xa2i" * 20
        yield b"123.456psi\r" * (second // 11)           # no line feed at all
        yield b"\x00" * (second // 2) + b"12\x003.5\x00psi\r\n" * 40
        yield b"".join(rng.choice(hostile) for _ in range(60))
        yield bytes(rng.choice(b"0123456789.-+ \r\nZipsiBARMPaKg/METER\x00") for _ in range(second))


class GarbageOnTheLine(ProgramCase):
    def test_window_keeps_answering_and_later_readings_parse(self):
        self.enter_main_page()
        rng = random.Random(20240611)
        stop = threading.Event()
        failures = []

        def flood():
            try:
                # 64 KiB without a line end, as fast as the pty takes it.
                self.pty.write(bytes(rng.choice(b"0123456789.ABCDEFZ\x00 ") for _ in range(65536)))
                end = time.monotonic() + DURATION
                for chunk in garbage_phases(rng):
                    if stop.is_set() or time.monotonic() > end:
                        return
                    self.writer.write_paced(chunk)
            except Exception as e:  # reported by the test thread
                failures.append(e)

        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        self.addCleanup(stop.set)
        answers = 0
        try:
            while flooder.is_alive():
                d = self.program.dump(timeout=ANSWER_TIMEOUT)
                answers += 1
                # Keep a run going, so that readings the garbage happens to
                # hold are stored, drawn and logged as well.
                if d.int("recording") == 0 and d.controls["Button4"].enabled:
                    self.assertEqual(self.program.command("click Button4", ANSWER_TIMEOUT), "ok")
                time.sleep(0.5)
        finally:
            stop.set()
            flooder.join(10)
        self.assertEqual(failures, [])
        self.assertTrue(self.program.alive())
        self.assertGreater(answers, 5)

        # After a line end, readings are parsed as usual, one after the other.
        self.pty.write(b"\r\n")
        for i in range(5):
            line, text = h.reading_line(700 + 37 * i)
            self.pty.write(line)
            self.program.wait_until(lambda d: d.state["valueText"] == text, what="reading %r" % text)
        self.assert_quits_cleanly()


if __name__ == "__main__":
    unittest.main()
