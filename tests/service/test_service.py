"""qor-record's service files as the system reads them: the systemd template
unit through systemd-analyze verify, its command line with the example
settings through qor-record itself, and the udev rule's two kinds of line
through udevadm test on a CP2102 emulated by umockdev. What this machine
cannot check is skipped with the reason, which ctest's output shows."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import qor  # noqa: E402

UNIT = os.environ.get("QOR_SERVICE_UNIT", "")
SERVICE_DIR = os.environ.get("QOR_SERVICE_DIR", "")
CP2102 = os.environ.get("QOR_UMOCKDEV_CP2102", "")


def tool(name):
    for d in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/sbin", "/sbin", "/usr/bin", "/bin"]:
        p = os.path.join(d, name)
        if os.access(p, os.X_OK):
            return p
    return None


def unit_text():
    with open(UNIT) as f:
        return f.read()


def conf_values(text, name):
    values = {}
    for line in text.replace("NAME", name).splitlines():
        m = re.match(r"^([A-Z]+)=(.*)$", line)
        if m:
            values[m.group(1)] = m.group(2)
    return values


class Unit(unittest.TestCase):
    def test_systemd_analyze_verify(self):
        if not tool("systemd-analyze"):
            self.skipTest("NOT CHECKED: systemd-analyze is missing (package systemd; scripts/deps.sh installs it)")
        d = tempfile.mkdtemp(prefix="qor-unit-")
        self.addCleanup(shutil.rmtree, d, True)
        shutil.copy(UNIT, d)
        r = subprocess.run([tool("systemd-analyze"), "verify", "--man=no", "./qor-record@press1.service"],
                           cwd=d, capture_output=True, text=True)
        # Warnings (an unknown key, a wrong value) are failures too.
        self.assertEqual((r.returncode, r.stderr.strip()), (0, ""), r.stdout)

    def test_the_unit_has_the_promised_settings(self):
        text = unit_text()
        for line in ["RestartPreventExitStatus=2 11", "NoNewPrivileges=yes", "ProtectSystem=strict",
                     "SupplementaryGroups=dialout", "StateDirectory=qor-record/%i", "EnvironmentFile=/etc/qor-record/%i.conf"]:
            self.assertIn("\n" + line + "\n", text)
        self.assertNotRegex(text, r"(?m)^User=root")

    def test_the_command_line_with_the_example_settings_is_taken(self):
        # The unit's ExecStart with the example NAME.conf and %i, %S filled in
        # (the password file made here), run for a second against a port that
        # is not there: qor-record waits for it, and ends at --duration.
        with open(os.path.join(SERVICE_DIR, "NAME.conf")) as f:
            conf = conf_values(f.read(), "press1")
        d = tempfile.mkdtemp(prefix="qor-unit-")
        self.addCleanup(shutil.rmtree, d, True)
        password = os.path.join(d, "press1.password")
        with open(password, "w") as f:
            f.write("pw\n")
        conf["OPTIONS"] = conf["OPTIONS"].replace("/etc/qor-record/press1.password", password)
        conf["PORT"] = os.path.join(d, "qor-gauge-press1")
        conf["BROKER"] = "mqtt://127.0.0.1:9"  # nothing listens there: retried, not refused
        m = re.search(r"(?ms)^ExecStart=(.*?[^\\])$", unit_text())
        command = m.group(1).replace("\\\n", " ").replace("%i", "press1").replace("%S", d)
        for key, value in conf.items():
            command = command.replace("${%s}" % key, value)
        words = command.split()
        words = [w for w in words if w != "$OPTIONS"] + conf["OPTIONS"].split()
        self.assertTrue(os.path.samefile(words[0], qor.binary("qor-record")))
        r = subprocess.run(words + ["--duration", "1"], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isdir(os.path.join(d, "qor-record", "press1", "spool")))
        self.assertEqual(os.listdir(os.path.join(d, "qor-record", "press1", "csv"))[0][:7], "press1-")


class UdevRule(unittest.TestCase):
    def links(self, rules):
        """DEVLINKS udevadm test gives the emulated CP2102 (serial 0001, on USB
        port 1-2) with `rules` as the only rules in /etc/udev/rules.d (a
        private mount namespace hides the machine's own)."""
        missing = [t for t in ("umockdev-run", "udevadm", "unshare", "mount") if not tool(t)]
        if missing:
            self.skipTest("NOT CHECKED with udevadm test: %s missing (packages umockdev, udev)" % ", ".join(missing))
        if os.geteuid() != 0:
            self.skipTest("NOT CHECKED with udevadm test: a private mount of /etc/udev/rules.d needs root")
        d = tempfile.mkdtemp(prefix="qor-udev-")
        self.addCleanup(shutil.rmtree, d, True)
        with open(os.path.join(d, "99-qor-gauge.rules"), "w") as f:
            f.write(rules)
        r = subprocess.run([tool("unshare"), "--mount", "sh", "-c",
                            'mount --bind "$1" /etc/udev/rules.d && exec umockdev-run -d "$2" -- '
                            'udevadm test --action=add /sys/class/tty/ttyUSB0', "sh", d, CP2102],
                           capture_output=True, text=True, timeout=60)
        m = re.search(r"(?m)^DEVLINKS=(.*)$", r.stdout)
        if r.returncode != 0 and not m:
            if "unshare" in r.stderr or "mount" in r.stderr:
                self.skipTest("NOT CHECKED with udevadm test: no private mount namespace here (%s)" % r.stderr.strip())
            self.fail(r.stderr)
        return m.group(1).split() if m else []

    def example_lines(self):
        with open(os.path.join(SERVICE_DIR, "99-qor-gauge.rules")) as f:
            return [line for line in f.read().splitlines() if line.startswith("SUBSYSTEM")]

    def test_the_examples_name_the_port_by_serial_or_by_usb_port(self):
        by_serial, by_port = self.example_lines()
        cases = [
            # (the rule, the link expected, or None)
            (by_serial.replace("0123456789ABCDEF", "0001"), "/dev/qor-gauge-press1"),
            (by_serial, None),  # another serial number
            (by_port, "/dev/qor-gauge-press2"),
            (by_port.replace('"1-2"', '"1-3"'), None),  # another port
        ]
        for rule, link in cases:
            with self.subTest(rule=rule):
                links = self.links(rule + "\n")
                gauge = [x for x in links if "qor-gauge" in x]
                self.assertEqual(gauge, [link] if link else [])


if __name__ == "__main__":
    if not UNIT or not SERVICE_DIR:
        sys.exit("run by ctest (QOR_SERVICE_UNIT, QOR_SERVICE_DIR)")
    qor.main()
