"""The common fixture of the fault tests: a temporary working folder, a gauge
port on a pseudo-terminal we own, and the program started on it."""
import os
import tempfile
import unittest

import qor_harness as h


class ProgramCase(unittest.TestCase):
    """Each test runs the program in a folder of its own (memo.log lands there)."""

    # Readings a second while a run records: well below the line's maximum of
    # about 145, and fast enough that a run fills up in a few seconds.
    LINES_PER_SECOND = 20

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="qor-fault-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        xdg = os.path.join(self.dir, "xdg")
        os.mkdir(xdg, 0o700)
        self.pty = h.GaugePty(os.path.join(self.dir, "gauge"))
        self.addCleanup(self.pty.close)
        self.program = h.Program(self.dir, [self.pty.link], env={"XDG_RUNTIME_DIR": xdg})
        self.addCleanup(self.program.close)
        self.writer = h.PacedWriter(self.pty)
        self.addCleanup(self.writer.stop)
        self.log = os.path.join(self.dir, "memo.log")

    def enter_main_page(self):
        return h.connect_and_enter_main_page(self.program, self.pty)

    def start_run_with_readings(self, first_index=0):
        """Starts a continuous run (record period 15: every reading is stored)
        and keeps readings coming."""
        self.program.command("click Button4")
        self.program.wait_until(lambda d: d.int("recording") == 1, what="the run to start")
        self.writer.start_lines(h.reading_line, self.LINES_PER_SECOND, first_index)

    def wait_samples(self, at_least):
        return self.program.wait_until(lambda d: d.int("sampleCount") >= at_least,
                                       what="%d stored samples" % at_least)

    def wait_run_end(self):
        return self.program.wait_until(lambda d: d.int("recording") == 0 and d.int("lastRunSamples") > 0,
                                       what="the run to end")

    def assert_quits_cleanly(self):
        rc = self.program.quit()
        self.assertEqual(rc, 0, "exit status after quit" + self.program.status())

    def wait_file(self, predicate, what, timeout=h.DEFAULT_TIMEOUT):
        h.client.wait_until(predicate, timeout, what=what)
