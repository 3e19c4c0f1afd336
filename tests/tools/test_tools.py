"""qor-record and qor-flash as programs: the libraries they need (a rig
without a desktop must be able to run them), and a start with closed
standard descriptors."""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import qor  # noqa: E402  (programs, simulator, temporary folders, HEX files)

# Libraries of a desktop: Qt's GUI and widget modules, X11 and its protocol
# library, OpenGL and EGL.
DESKTOP = re.compile(r"^\s*(libQt6(Gui|Widgets|OpenGL|XcbQpa|DBus)|libX|libxcb|libGL|libEGL|libOpenGL|libGLX|libxkb)",
                     re.MULTILINE)


def libraries(program):
    """What the dynamic linker loads for the program, its dependencies' own
    dependencies included."""
    if not shutil.which("ldd"):
        raise unittest.SkipTest("no ldd")
    out = subprocess.run(["ldd", qor.binary(program)], capture_output=True, text=True, check=True).stdout
    return out


class Linkage(unittest.TestCase):
    def test_qor_record_needs_no_desktop(self):
        libs = libraries("qor-record")
        self.assertIsNone(DESKTOP.search(libs), libs)
        self.assertNotIn("not found", libs)

    def test_qor_flash_needs_no_qt(self):
        libs = libraries("qor-flash")
        self.assertNotIn("libQt", libs)
        self.assertIsNone(DESKTOP.search(libs), libs)


class ClosedStandardOutput(qor.E2ETestCase):
    def test_qor_flash_keeps_its_port_off_standard_output(self):
        # Started with standard output closed, the port must not take
        # descriptor 1 (the progress lines would go into the serial line).
        hex_file = self.write_file("fw.hex", qor.intel_hex(qor.firmware_image(1024)))
        sim = self.start_simulator("--period", "200", "--target", "--isp-delay", "300")
        err = open(self.path("flash.err"), "wb")
        self.addCleanup(err.close)
        proc = subprocess.Popen([qor.binary("qor-flash"), hex_file, sim.link], cwd=self.workdir,
                                stdout=subprocess.DEVNULL, stderr=err, start_new_session=True,
                                preexec_fn=lambda: os.close(1))
        self.addCleanup(qor.stop_process, proc)
        seen = set()
        while proc.poll() is None:
            try:
                seen.add(os.readlink("/proc/%d/fd/1" % proc.pid))
            except OSError:
                pass
            time.sleep(0.01)
        self.assertEqual(proc.returncode, 0, open(self.path("flash.err")).read())
        # Before main runs the dynamic loader may briefly hold a library on
        # descriptor 1; what matters is that the serial line never does and
        # that /dev/null fills it once the program runs.
        port = os.path.realpath(sim.link)
        self.assertNotIn(port, seen)
        self.assertEqual([s for s in seen if s.startswith("/dev/pts/")], [], seen)
        self.assertIn("/dev/null", seen)


if __name__ == "__main__":
    qor.main()
