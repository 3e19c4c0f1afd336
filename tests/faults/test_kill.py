"""The program killed (SIGKILL) in the middle of a run."""
import re
import signal
import unittest

import qor_harness as h
from fault_case import ProgramCase

VALUE_LINE = re.compile(r"^\d+\.\d{3} Psi$")


class KilledDuringRun(ProgramCase):
    def test_log_holds_every_sample_stored_before_the_kill_in_whole_lines(self):
        self.enter_main_page()
        self.start_run_with_readings()
        self.wait_samples(20)

        written_before_dump = len(self.writer.lines_written)
        d = self.program.dump()
        self.program.proc.send_signal(signal.SIGKILL)
        self.program.proc.wait(10)
        written_at_kill = len(self.writer.lines_written)
        self.writer.stop()
        self.assertEqual(self.program.proc.returncode, -signal.SIGKILL)
        shown = d.samples
        self.assertGreaterEqual(len(shown), 20)

        raw, lines = h.log_lines(self.log)
        # Whole lines only: every line ends in CR LF, no line end is torn.
        self.assertTrue(raw.endswith(b"\r\n"), raw[-40:])
        self.assertEqual(raw.count(b"\n"), raw.count(b"\r\n"))
        self.assertEqual(raw.count(b"\r"), raw.count(b"\r\n"))
        values = h.value_lines_of_last_run(lines)
        for v in values:
            self.assertRegex(v, VALUE_LINE)

        # Every sample the window held before the kill is in the log, in order.
        self.assertEqual(values[:len(shown)], shown)
        # Extra lines can only be samples stored after that dump: readings
        # that were still on their way when it was taken (a second's worth at
        # most, even on a slow machine), or written after.
        extra = len(values) - len(shown)
        in_flight = self.LINES_PER_SECOND
        self.assertLessEqual(extra, written_at_kill - written_before_dump + in_flight)
        # And they are the readings that followed, none skipped.
        sent = self.writer.lines_written
        self.assertEqual(values, sent[:len(values)])


if __name__ == "__main__":
    unittest.main()
