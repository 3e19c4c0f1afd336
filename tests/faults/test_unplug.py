"""The gauge's cable pulled during a run."""
import os
import unittest

import qor_harness as h
from fault_case import ProgramCase


class UnplugDuringRun(ProgramCase):
    def test_run_ends_by_its_watchdog_log_is_complete_and_replug_reconnects(self):
        self.enter_main_page()
        self.start_run_with_readings()
        self.wait_samples(10)

        # Pulled while readings are still coming in.
        self.pty.unplug()
        self.writer.stop()

        # No freeze: the window answers at once, and the run ends by itself
        # once the readings have stopped.
        d = self.program.dump()
        self.assertTrue(self.program.alive())
        d = self.wait_run_end()
        self.assertEqual(d.int("portOpen"), 0, "the port of the pulled device is released")
        self.assertTrue(d.controls["Button4"].enabled)
        self.assertEqual(d.controls["Button4"].caption, "開始")
        stored = d.samples
        self.assertEqual(len(stored), d.int("lastRunSamples"))
        self.assertGreaterEqual(len(stored), 10)

        # Every stored sample reached the log, in order, and nothing else did.
        raw, lines = h.log_lines(self.log)
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertEqual(h.value_lines_of_last_run(lines), stored)
        # The samples are the readings that were sent, in order, none skipped.
        sent = self.writer.lines_written
        self.assertEqual(stored, sent[:len(stored)])

        # Plugged in again: the scan opens the port, and readings are parsed.
        self.pty.replug()
        self.program.wait_until(lambda d: d.int("portOpen") == 1, what="the port to be opened again")
        line, text = h.reading_line(5000)
        self.pty.write(line)
        self.program.wait_until(lambda d: d.state["valueText"] == text, what="a reading after the replug")

        # A new run records again.
        self.start_run_with_readings(first_index=6000)
        d = self.wait_samples(3)
        self.assertEqual(d.samples[0], h.reading_line(6000)[1])
        self.writer.stop()
        self.assert_quits_cleanly()


if __name__ == "__main__":
    unittest.main()
