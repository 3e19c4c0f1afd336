"""The log file cannot be written during a run: memo.log is replaced by a
folder of that name (permissions do not bind for root, who runs the tests in
CI, so a folder stands for a file that cannot be opened), then the folder goes
away again. The run goes on, says so in its status text, and writes the
samples the file missed, in order, once it can."""
import ctypes
import errno
import os
import unittest

import qor_harness as h
from fault_case import ProgramCase


def swap_with_new_folder(path, saved):
    """Puts a folder in the place of the file `path` in one step (the program
    may append at any moment) and leaves the file at `saved`."""
    os.mkdir(saved)
    libc = ctypes.CDLL(None, use_errno=True)
    AT_FDCWD, RENAME_EXCHANGE = -100, 2
    rc = libc.renameat2(AT_FDCWD, path.encode(), AT_FDCWD, saved.encode(), RENAME_EXCHANGE)
    if rc == 0:
        return
    err = ctypes.get_errno()
    if err not in (errno.EINVAL, errno.ENOSYS):
        raise OSError(err, os.strerror(err))
    # No atomic exchange on this file system: two steps, with a short window.
    os.rmdir(saved)
    os.rename(path, saved)
    os.mkdir(path)


class LogFileUnwritableDuringRun(ProgramCase):
    def test_recording_goes_on_and_writing_resumes(self):
        self.enter_main_page()
        self.start_run_with_readings()
        self.wait_samples(5)

        before = os.path.join(self.dir, "memo.log.before")
        swap_with_new_folder(self.log, before)
        at_block = self.program.dump().int("sampleCount")

        # The run and its chart go on without the file; its status says so.
        d = self.wait_samples(at_block + 10)
        self.assertEqual(d.int("recording"), 1)
        self.assertEqual(d.caption("LabelRec"), "記錄檔無法寫入 ...")
        self.assertTrue(self.program.alive())
        self.assertTrue(os.path.isdir(self.log))
        self.assertEqual(os.listdir(self.log), [], "nothing may be written into the folder")

        # Writable again: the file is created anew with the samples it missed.
        os.rmdir(self.log)
        self.wait_file(lambda: os.path.isfile(self.log) and
                       len(h.value_lines_of_last_run(h.log_lines(self.log)[1])) >= 15,
                       "value lines in the new memo.log")
        self.assertEqual(self.program.dump().caption("LabelRec"), "記錄中 .....")
        self.writer.stop()
        d = self.wait_run_end()
        stored = d.samples
        self.assertEqual(len(stored), d.int("lastRunSamples"))

        _, old_lines = h.log_lines(before)
        raw, new_lines = h.log_lines(self.log)
        self.assertTrue(raw.endswith(b"\r\n"))
        old_values = h.value_lines_of_last_run(old_lines)
        new_values = h.value_lines_of_last_run(new_lines)
        # Up to the block every sample went to the old file; the new one holds
        # those of the blocked time and every later one: each sample once, in order.
        self.assertGreaterEqual(len(old_values), 5)
        self.assertLessEqual(len(old_values), at_block)
        self.assertEqual(old_values + new_values, stored)
        # A failing write does not raise a message box for every sample.
        self.assertLessEqual(len(self.program.drain_messages()), 1, self.program.messages)
        self.assert_quits_cleanly()


if __name__ == "__main__":
    unittest.main()
