"""Start-up without the CAN adapter library: the program says so and ends with code
0 without serving. The program is copied into a folder of its own without
libControlCAN.so, and the library search path is cleared."""

import os
import shutil
import subprocess

import qor

MESSAGE = "無法載入ControlCAN.dll"


class MissingCanLibraryTest(qor.E2ETestCase):
    def setUp(self):
        super().setUp()
        bindir = os.path.join(self.workdir, "bin")
        os.mkdir(bindir)
        self.program = os.path.join(bindir, "qor-datalogger")
        shutil.copy2(qor.binary("qor-datalogger"), self.program)
        self.assertFalse(os.path.exists(os.path.join(bindir, "libControlCAN.so")))
        self.env = {"LD_LIBRARY_PATH": ""}

    def test_message_then_exit_without_serving(self):
        app = self.start_program([], program=self.program, env=self.env)
        # Commands are never answered: the window's message loop does not run.
        try:
            app.proc.stdin.write(b"dump\n")
            app.proc.stdin.flush()
        except BrokenPipeError:
            pass
        self.assertEqual(app.wait_exit(), 0)
        app.drain_messages(2.0)
        self.assertEqual(app.messages, [MESSAGE])
        self.assertEqual(app.unsolicited, [], "the program answered a command")
        # The window was created all the same (its start-up step writes memo.log).
        self.assertTrue(os.path.exists(self.path("memo.log")))

    def test_message_box_then_exit_on_x11(self):
        """Without --automation the message is a modal box; answering it ends the program."""
        if not qor.have("xdotool"):
            self.skipTest("xdotool is not installed")
        x = self.start_xvfb()
        app = self.start_program([], program=self.program, env=self.env, platform=x.display, automation=False)
        env = dict(os.environ, DISPLAY=x.display)

        def box():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Mavo$"], env=env,
                                   capture_output=True, text=True, timeout=qor.DEFAULT_TIMEOUT)
            return found.stdout.split()

        window = qor.wait_until(box, what="the message box")[0]
        # The main window is never shown.
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Pressure Meter"], env=env,
                               capture_output=True, text=True, timeout=qor.DEFAULT_TIMEOUT)
        self.assertEqual(shown.stdout.split(), [])
        self.assertIsNone(app.proc.poll(), "the program ended before the box was answered")

        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True,
                       timeout=qor.DEFAULT_TIMEOUT)

        def answered():
            subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=qor.DEFAULT_TIMEOUT)
            try:
                app.proc.wait(timeout=1.0)
                return True
            except subprocess.TimeoutExpired:
                return False

        qor.wait_until(answered, what="the program to end after the box was answered")
        self.assertEqual(app.proc.returncode, 0)


if __name__ == "__main__":
    qor.main()
