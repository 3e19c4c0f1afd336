"""qor-record.exe and qor-flash.exe under Wine, end to end, against the Linux
simulator on a pseudo-terminal that the Wine prefix maps to COM5:
qor-record.exe --port COM5 writes the CSV and the log with the values the
Linux recorder writes for the same gauge lines (the log in the ANSI code page,
CP950 here; every line ending in CR LF once), also into a folder with a
Chinese name; --duration ends a recording whose port keeps sending; a port
that is not there is exit 8; qor-flash.exe updates the simulated boot loader
(the gauge restarts with the new application) and refuses a broken HEX file
with exit 3.

An unplug and a replug of the gauge: qor-record.exe says the port went away
(Wine's reads of a pseudo-terminal that is gone bring nothing rather than fail,
and its state can no longer be had), waits for COM5 and records on in the
same files once it is back."""

import csv
import io
import os
import re
import subprocess
import time

import winetest
from winetest import qor

# One reading of each kind the gauge sends (bar, psi, MPa, kg/cm2, negative, fractions).
SCRIPT = ["100.000BAR", "1000.5psi", "-0.125psi", "12.345BAR", "2500.75psi", "0.500MPa", "3.100Kg/", "777psi"]
PERIOD_MS = "100"

# Lines the restarted gauge sends first (its script begins again), then others.
MARKERS = ["%d.5psi" % v for v in range(100, 160)]
MARKER_TEXTS = {"%d.5 Psi" % v for v in range(100, 160)}
FILLER = ["%d.5psi" % v for v in range(2000, 3000)]

# The locales' short date and long time: zh-TW's in CP950 (上午/下午).
ZH_TW_HEADER = re.compile(r"^date:\d{4}/\d{1,2}/\d{1,2},time:(上午|下午) ?\d{1,2}:\d\d:\d\d $")


def crlf_once(raw):
    """Every line ends in CR LF, and no CR or LF stands elsewhere."""
    return raw.endswith(b"\r\n") and b"\r" not in raw.replace(b"\r\n", b"") and b"\n" not in raw.replace(b"\r\n", b"")


class ToolsUnderWineTest(winetest.WineTestCase):
    # Wine takes the file names of the Unix side in its locale's character
    # set: a Chinese folder needs a UTF-8 one that glibc has (C.UTF-8); zh_TW
    # gives Wine's CP950 even where glibc lacks it, for ASCII names.
    UTF8_NAMES = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}

    def tool(self, name, args, timeout=winetest.TIMEOUT, **env):
        """A Windows tool to its end; its result with text output."""
        result = subprocess.run([winetest.WINE, winetest.win_program(name)] + list(args), env=self.wine_env(**env),
                                cwd=self.workdir, capture_output=True, timeout=timeout)
        return subprocess.CompletedProcess(result.args, result.returncode, result.stdout.decode("utf-8", "replace"),
                                           result.stderr.decode("utf-8", "replace"))

    def gauge_on_com5(self, lines, *sim_args):
        """The simulated gauge on COM5. It is switched on half a second after
        a program opened the port: long after the program has emptied the
        port's buffers, also on a loaded machine, so its first lines are read."""
        script = self.write_file("com5-lines.txt", "".join(line + "\n" for line in lines))
        sim = self.start_simulator("--period", PERIOD_MS, "--script", script, "--power-on-delay", "500", *sim_args)
        self.map_com(5, sim.link)
        return sim

    def test_qor_record_writes_what_the_linux_recorder_writes(self):
        script = self.write_file("lines.txt", "".join(line + "\n" for line in SCRIPT))
        expected = self.linux_record_values(script, PERIOD_MS) * 2
        self.gauge_on_com5(SCRIPT)
        csv_file, log_file = self.path("run.csv"), self.path("memo.log")
        r = self.tool("qor-record.exe", ["--port", "COM5", "--unit", "Psi", "--samples", str(len(expected)),
                                         "--csv", winetest.windows_path(csv_file),
                                         "--log", winetest.windows_path(log_file)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("recording from COM5", r.stderr)
        self.assertIn("%d samples in " % len(expected), r.stderr)

        with open(csv_file, "rb") as f:
            raw = f.read()
        self.assertTrue(crlf_once(raw), raw[:200])
        rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
        self.assertEqual(rows[0], ["sample", "time", "elapsed_s", "pressure", "unit"])
        self.assertEqual([r[3] + " " + r[4] for r in rows[1:]], expected)
        self.assertEqual([r[0] for r in rows[1:]], [str(i) for i in range(len(expected))])

        with open(log_file, "rb") as f:
            raw = f.read()
        self.assertTrue(crlf_once(raw), raw[:200])
        lines = raw.decode("cp950").split("\r\n")[:-1]
        self.assertRegex(lines[0], ZH_TW_HEADER)
        self.assertEqual(lines[1], "METER(Bar)= 400 ")
        self.assertEqual(lines[2:], expected)

    def test_qor_record_into_a_chinese_folder(self):
        self.gauge_on_com5(SCRIPT)
        folder = self.path("壓力記錄")
        os.mkdir(folder)
        csv_file, log_file = os.path.join(folder, "記錄.csv"), os.path.join(folder, "記錄.log")
        r = self.tool("qor-record.exe", ["--port", "\\\\.\\COM5", "--samples", "3", "-q",
                                         "--csv", winetest.windows_path(csv_file),
                                         "--log", winetest.windows_path(log_file)], **self.UTF8_NAMES)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(csv_file, encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        # The range line comes first, then the script from its first line.
        self.assertEqual([r[3] + " " + r[4] for r in rows[1:]], ["1450.377 Psi", "1000.5 Psi", "-0.125 Psi"])
        with open(log_file, "rb") as f:
            self.assertTrue(f.read().endswith(b"METER(Bar)= 400 \r\n1450.377 Psi\r\n1000.5 Psi\r\n-0.125 Psi\r\n"))

    def test_qor_record_ends_at_its_duration_and_without_a_port(self):
        self.gauge_on_com5(SCRIPT)
        r = self.tool("qor-record.exe", ["--port", "COM5", "--duration", "2", "--csv", "-"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("(--duration reached)", r.stderr)
        self.assertTrue(r.stdout.startswith("sample,time,elapsed_s,pressure,unit\r\n"), r.stdout[:80])
        self.assertGreater(len(r.stdout.splitlines()), 5, r.stdout)

        r = self.tool("qor-record.exe", ["--port", "COM9", "--csv", winetest.windows_path(self.path("none.csv"))])
        self.assertEqual(r.returncode, 8, r.stderr)
        self.assertIn("qor-record: cannot open COM9: open: ", r.stderr)
        self.assertIn("(no such port; is the adapter plugged in?)", r.stderr)
        self.assertFalse(os.path.exists(self.path("none.csv")))

    def test_qor_record_sees_an_unplug_and_records_on_after_the_replug(self):
        sim = self.gauge_on_com5(MARKERS)
        csv_file, err_file = self.path("unplug.csv"), self.path("unplug.err")

        def rows():
            with open(csv_file, "rb") as f:
                return f.read().count(b"\r\n") - 1

        def said(text):
            with open(err_file, encoding="utf-8", errors="replace") as f:
                return text in f.read()

        with open(err_file, "wb") as err:
            proc = subprocess.Popen([winetest.WINE, winetest.win_program("qor-record.exe"), "--port", "COM5",
                                     "--samples", "40", "--csv", winetest.windows_path(csv_file)],
                                    env=self.wine_env(), cwd=self.workdir, stdout=subprocess.DEVNULL, stderr=err)
            try:
                qor.wait_until(lambda: os.path.exists(csv_file) and rows() >= 5, timeout=winetest.TIMEOUT,
                               what="five rows before the unplug")
                sim.send("unplug")
                qor.wait_until(lambda: said("COM5 went away"), timeout=10 * qor.TIME_SCALE,
                               what="qor-record.exe saying that COM5 went away")
                before = rows()
                time.sleep(1)
                sim.send("replug")
                self.assertEqual(proc.wait(timeout=winetest.TIMEOUT), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
        with open(err_file, encoding="utf-8", errors="replace") as f:
            err = f.read()
        self.assertIn("COM5 is back; recording goes on", err)
        self.assertIn("40 samples in ", err)
        with open(csv_file, encoding="utf-8", newline="") as f:
            table = list(csv.reader(f))[1:]
        # Numbered on in the same file; the gauge starts its lines again after the replug.
        self.assertEqual([r[0] for r in table], [str(i) for i in range(40)])
        self.assertGreater(40 - before, 10)
        self.assertTrue({r[3] + " " + r[4] for r in table[before:]} <= MARKER_TEXTS | {"1450.377 Psi"}, table[before:])

    def test_qor_flash_updates_the_simulated_boot_loader(self):
        sim = self.gauge_on_com5(MARKERS + FILLER, "--target", "--isp-delay", "300")
        folder = self.path("韌體")
        os.mkdir(folder)
        hex_file = os.path.join(folder, "fw.hex")
        with open(hex_file, "w", newline="") as f:
            f.write(qor.image_hex(qor.firmware_image(2048)))
        r = self.tool("qor-flash.exe", ["--quiet", winetest.windows_path(hex_file), "COM5"], timeout=180,
                      **self.UTF8_NAMES)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # A clean line, but a loaded machine may hold Wine past an acknowledgement's
        # time-out now and then: a block sent again is fine, one given up is not.
        self.assertRegex(r.stdout, r"blocks: 16 of 16 verified, \d+ retries, 0 given up")
        self.assertIn("update complete: every block verified", r.stdout)
        self.assertNotIn("not started", sim.stderr())
        # The new application runs: the gauge begins its lines again.
        after = subprocess.run([qor.binary("qor-record"), "--port", sim.link, "--samples", "3", "-q"],
                               capture_output=True, text=True, timeout=winetest.TIMEOUT, cwd=self.workdir)
        self.assertEqual(after.returncode, 0, after.stderr)
        values = [row.split(",")[3] + " " + row.split(",")[4] for row in after.stdout.splitlines()[1:]]
        self.assertTrue(set(values[1:]) <= MARKER_TEXTS, values)

        broken = self.write_file("broken.hex", qor.image_hex(qor.firmware_image(256)).replace(":00000001FF\r\n", ""))
        r = self.tool("qor-flash.exe", [winetest.windows_path(broken), "COM5"])
        self.assertEqual(r.returncode, 3, r.stdout + r.stderr)
        self.assertIn("no end-of-file record", r.stderr)


if __name__ == "__main__":
    winetest.main()
