"""The window on a real X server, without a window manager (the frame is the
client area) and under openbox (a frame with a title bar round it): page sizes
and placement as the program and the X server see them, a window moved by the
user, the trigger level's keys as the keyboard sends them, and the two ways
the Exit button ends the program."""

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
    """Without a window manager."""

    window_manager = False

    def setUp(self):
        super().setUp()
        self.x = self.start_xvfb()
        if self.window_manager:
            self.start_window_manager(self.x)
        self.env = dict(os.environ, DISPLAY=self.x.display)

    def placed(self, left, top, width, height):
        """A condition on a dump: the outer window, frame included, stands at
        left, top with that size, in the program's state, in Qt's view and on
        the X server."""
        expected = (left, top, width, height)
        return lambda d: d.window == expected and d.frame == expected and qor.x_frame(self.x.display) == expected

    def wait_placed(self, app, left, top, width, height, what):
        try:
            return app.wait_until(self.placed(left, top, width, height), what=what)
        except qor.WaitTimeout as e:
            raise AssertionError("%s; the X server has the frame at %s" % (e, qor.x_frame(self.x.display))) from None

    def xdotool(self, *args):
        if not qor.have("xdotool"):
            self.skipTest("xdotool is not installed")
        done = subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, text=True,
                              timeout=qor.DEFAULT_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def activate(self):
        """Gives the window the keyboard focus, as a user's click would."""
        window = self.xdotool("search", "--sync", "--onlyvisible", "--name", "Pressure Meter").split()[0]
        self.xdotool("windowfocus", "--sync", window)
        return window

    def test_pages_sizes_and_placement(self):
        sim = self.start_simulator("--period", "1000")
        app = self.start_program(["--port", sim.link], platform=self.x.display)
        app.wait_until(lambda d: d["Button2"].visible, what="the start page")
        self.wait_placed(app, *centred(595, 470), 595, 470, what="the start page centred")

        app.command("click Button2")
        d = self.wait_placed(app, *centred(1220, 764), 1220, 764, what="the main page centred")
        self.assertTrue(d["TabbedNotebook1"].visible)
        self.assertFalse(d["Panel2"].visible)
        if not self.window_manager:
            # The window's picture is its client area: here the whole window.
            app.command("grab %s" % self.path("main.png"))
            png = qor.Png(self.path("main.png"))
            self.assertEqual((png.width, png.height), (1220, 764))

        # Back: 575 wide (not 595), the top-left corner kept.
        app.command("click ButtonMain")
        d = self.wait_placed(app, *centred(1220, 764), 575, 470, what="the start page at the same corner")
        self.assertTrue(d["Button2"].visible)

    def test_a_window_moved_by_the_user_keeps_its_corner(self):
        if not self.window_manager:
            self.skipTest("without a window manager the user cannot move the window")
        app = self.start_program([], platform=self.x.display)
        app.command("invoke Button10")  # the main page, as Button2 enters it
        self.wait_placed(app, *centred(1220, 764), 1220, 764, what="the main page centred")
        window = self.activate()
        self.xdotool("windowmove", "--sync", window, "100", "120")
        d = app.wait_until(lambda d: d.window[:2] != centred(1220, 764) and d.frame == d.window and
                           qor.x_frame(self.x.display) == d.window, what="the moved window's corner")
        corner = d.window[:2]
        app.command("click ButtonMain")
        self.wait_placed(app, *corner, 575, 470, what="the start page at the moved corner")
        # Entering the main page centres the window again.
        app.command("click Button2")
        self.wait_placed(app, *centred(1220, 764), 1220, 764, what="the main page centred again")

    def test_trigger_level_keys_count_by_their_place_on_the_keyboard(self):
        app = self.start_program([], platform=self.x.display)
        app.command("invoke Button10")
        app.command("select TabbedNotebook1 1")
        self.activate()
        app.wait_until(lambda d: d.focus != "", what="the window to take the focus")
        app.command("click OneShootData1")
        app.command("focus OneShootData1")
        self.assertEqual(app.dump()["OneShootData1"].caption, "")
        # Shift does not change the key: Shift+1 is 1 and Shift+point the point;
        # the keypad's 5 counts also without Num Lock; a letter adds nothing.
        self.xdotool("key", "shift+1", "2", "shift+period", "KP_5", "a")
        app.wait_until(lambda d: d["OneShootData1"].caption == "12.5", what="12.5 typed")
        if not qor.have("setxkbmap"):
            return
        # A French keyboard: its digit row types & e-acute and its point key's
        # place types a colon; the keys are the same ones.
        done = subprocess.run(["setxkbmap", "-display", self.x.display, "fr"], env=self.env, capture_output=True,
                              text=True, timeout=qor.DEFAULT_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.xdotool("key", "ampersand", "eacute", "colon")
        app.wait_until(lambda d: d["OneShootData1"].caption == "12.512.", what="12.512. typed on AZERTY")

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


class WindowUnderWindowManagerTest(WindowOnX11Test):
    """The same under openbox: sizes and corners are those of the frame."""

    window_manager = True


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
