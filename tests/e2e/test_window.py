"""The window on a real X server without a window manager (so the frame is the
client area): page sizes and placement, and the two ways the Exit button ends
the program."""

import os
import subprocess

import qor

SCREEN = (1600, 1200)  # the size Xvfb is started with


def centred(width, height):
    return ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2)


def press_tab(app):
    try:
        app.command("key tab press")
    except qor.ProgramError:
        pass  # the program may end before it answers


class WindowOnX11Test(qor.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.x = self.start_xvfb()

    def assert_geometry(self, d, left, top, width, height):
        self.assertEqual(d.window, (left, top, width, height))
        # No window manager: nothing is added around the client area.
        self.assertEqual(d.frame, (left, top, width, height))

    def activate(self):
        """Gives the window the keyboard focus, as a window manager would."""
        if not qor.have("xdotool"):
            self.skipTest("xdotool is not installed")
        env = dict(os.environ, DISPLAY=self.x.display)
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "Pressure Meter"], env=env,
                               capture_output=True, text=True, timeout=qor.DEFAULT_TIMEOUT)
        self.assertEqual(found.returncode, 0, found.stderr)
        window = found.stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True,
                       timeout=qor.DEFAULT_TIMEOUT)

    def test_pages_sizes_and_placement(self):
        sim = self.start_simulator("--period", "1000")
        app = self.start_program(["--port", sim.link], platform=self.x.display)
        d = app.wait_until(lambda d: d["Button2"].visible and d.frame == d.window, what="the start page")
        self.assert_geometry(d, *centred(595, 470), 595, 470)

        app.command("click Button2")
        d = app.wait_until(lambda d: d.frame[2:] == (1220, 764), what="the main page's size")
        self.assert_geometry(d, *centred(1220, 764), 1220, 764)
        self.assertTrue(d["TabbedNotebook1"].visible)
        self.assertFalse(d["Panel2"].visible)
        # The window's picture is its client area: here the whole window.
        app.command("grab %s" % self.path("main.png"))
        png = qor.Png(self.path("main.png"))
        self.assertEqual((png.width, png.height), (1220, 764))

        # Back: 575 wide (not 595), the top-left corner kept.
        app.command("click ButtonMain")
        d = app.wait_until(lambda d: d.frame[2:] == (575, 470), what="the start page's size")
        self.assert_geometry(d, *centred(1220, 764), 575, 470)
        self.assertTrue(d["Button2"].visible)

    def test_exit_button_click_ends_the_program(self):
        app = self.start_program([], platform=self.x.display)
        app.dump()
        app.command("click ButtonEXIT")
        self.assertEqual(app.wait_exit(), 0)

    def test_exit_button_losing_the_focus_ends_the_program(self):
        app = self.start_program([], platform=self.x.display)
        app.dump()
        self.activate()
        app.wait_until(lambda d: d.focus != "", what="the window to take the focus")
        app.command("focus ButtonEXIT")
        self.assertEqual(app.dump().focus, "ButtonEXIT")
        press_tab(app)
        self.assertEqual(app.wait_exit(), 0)


class WindowOffscreenTest(qor.E2ETestCase):
    def test_exit_button_losing_the_focus_ends_the_program(self):
        app = self.start_program([])
        app.wait_until(lambda d: d.focus != "", what="the window to take the focus")
        app.command("focus ButtonEXIT")
        self.assertEqual(app.dump().focus, "ButtonEXIT")
        press_tab(app)
        self.assertEqual(app.wait_exit(), 0)
        self.assertTrue(os.path.exists(self.path("memo.log")))


if __name__ == "__main__":
    qor.main()
