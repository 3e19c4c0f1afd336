"""qor-record publishing to a real MQTT broker: mosquitto started by the test on
127.0.0.1 on a free port (plain, and TLS with certificates the test makes with
openssl, with a password file), the messages read with mosquitto_sub. The
simulated gauge on a pseudo-terminal, each test in a temporary folder.

QoS 1 may repeat a message: the checks drop repeats by (run, sample), as a
reader is told to, and then ask for every sample once, in order.
"""

import ctypes
import errno
import getpass
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import qor  # noqa: E402
from test_record import RecordTestCase, log_lines, read_csv, read_pending, rows_written  # noqa: E402

PASSWORD = "s3cret-Pw-4711"
PREFIX = "lab/rig1/press1"


def have(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/sbin", "/sbin"])


def which(program):
    for d in os.environ.get("PATH", "").split(os.pathsep) + ["/usr/sbin", "/sbin"]:
        p = os.path.join(d, program)
        if os.access(p, os.X_OK):
            return p
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class Broker:
    """mosquitto on 127.0.0.1:port with its own configuration, persistence in
    its folder (a durable subscription outlives a restart)."""

    def __init__(self, test, tls=False, password=False):
        self.test = test
        self.port = free_port()
        self.dir = test.path("broker")
        os.makedirs(self.dir, exist_ok=True)
        lines = ["listener %d 127.0.0.1" % self.port, "persistence true",
                 "persistence_location %s/" % self.dir, "user %s" % getpass.getuser()]
        if tls:
            certs = test.certificates()
            lines += ["cafile " + certs["ca"], "certfile " + certs["server"], "keyfile " + certs["server_key"]]
        if password:
            pw = os.path.join(self.dir, "passwords")
            subprocess.run([which("mosquitto_passwd"), "-b", "-c", pw, "gauge", PASSWORD], check=True,
                           capture_output=True)
            os.chmod(pw, 0o600)
            lines += ["allow_anonymous false", "password_file " + pw]
        else:
            lines += ["allow_anonymous true"]
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = None
        self.start()
        test.addCleanup(self.stop)

    def start(self):
        self.log = open(os.path.join(self.dir, "broker.log"), "ab")
        self.proc = subprocess.Popen([which("mosquitto"), "-c", self.conf], stdout=self.log, stderr=self.log,
                                     start_new_session=True)
        qor.wait_until(lambda: accepts(self.port) or self.proc.poll() is not None, what="the broker to listen")
        if self.proc.poll() is not None:
            with open(os.path.join(self.dir, "broker.log"), "rb") as f:
                raise RuntimeError("mosquitto ended: %s" % f.read().decode("utf-8", "replace"))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=20)
        if self.proc:
            self.log.close()
        self.proc = None


class Subscriber:
    """mosquitto_sub on PREFIX/#, QoS 1, with a durable session of its own:
    what the broker holds for it while it is away comes when it is back."""

    def __init__(self, test, broker, name="reader", tls_args=()):
        self.test, self.broker, self.name, self.tls_args = test, broker, name, list(tls_args)
        self.out_path = test.path(name + ".sub")
        self.proc = None
        self.start()
        test.addCleanup(self.stop)

    def start(self):
        self._out = open(self.out_path, "ab")
        self.proc = subprocess.Popen(
            [which("mosquitto_sub"), "-h", "127.0.0.1", "-p", str(self.broker.port), "-t", PREFIX + "/#", "-v",
             "-q", "1", "-c", "-i", self.name] + self.tls_args,
            stdout=self._out, stderr=subprocess.STDOUT, start_new_session=True)
        # Subscribed once a retained test message comes back.
        marker = "%s/ready/%s-%d" % (PREFIX, self.name, time.monotonic_ns())
        qor.wait_until(lambda: self._publish(marker) and marker in self.text(), what="the subscription")

    def _publish(self, topic):
        r = subprocess.run([which("mosquitto_pub"), "-h", "127.0.0.1", "-p", str(self.broker.port), "-t", topic,
                            "-m", "x", "-q", "1"] + self.tls_args, capture_output=True)
        return r.returncode == 0

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        if self.proc:
            self._out.close()
        self.proc = None

    def text(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def messages(self, topic):
        out = []
        for line in self.text().splitlines():
            t, _, payload = line.partition(" ")
            if t == PREFIX + "/" + topic:
                out.append(payload)
        return out

    def samples(self):
        """The sample messages, repeats dropped by (run, sample), in the order
        first seen."""
        seen, out = set(), []
        for payload in self.messages("sample"):
            m = json.loads(payload)
            key = (m["run"], m["sample"])
            if key not in seen:
                seen.add(key)
                out.append(m)
        return out


@unittest.skipUnless(have("mosquitto") and have("mosquitto_sub") and have("mosquitto_pub")
                     and have("mosquitto_passwd"), "mosquitto and mosquitto-clients are not installed (scripts/deps.sh)")
class BrokerTestCase(RecordTestCase):
    def certificates(self):
        """A certificate authority, the broker's certificate for 127.0.0.1 and
        localhost signed by it, one for another host name signed by it, and a
        second authority that signed nothing here."""
        if getattr(self, "_certs", None):
            return self._certs
        if not have("openssl"):
            self.skipTest("openssl is not installed")
        d = self.path("certs")
        os.makedirs(d, exist_ok=True)

        def run(*args):
            subprocess.run(["openssl"] + list(args), cwd=d, check=True, capture_output=True)

        for ca in ("ca", "other-ca"):
            run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem",
                "-days", "2", "-subj", "/CN=QOR test " + ca)
        for name, san in (("server", "IP:127.0.0.1,DNS:localhost"), ("wrong-host", "DNS:elsewhere.example")):
            run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + san.split(",")[0].split(":")[1])
            with open(os.path.join(d, name + ".ext"), "w") as f:
                f.write("subjectAltName=%s\n" % san)
            run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
        self._certs = {k: os.path.join(d, v) for k, v in (
            ("ca", "ca.pem"), ("other_ca", "other-ca.pem"), ("server", "server.pem"), ("server_key", "server.key"),
            ("wrong_host", "wrong-host.pem"), ("wrong_host_key", "wrong-host.key"))}
        return self._certs

    def mqtt_args(self, broker, *extra):
        return ["--mqtt", "mqtt://127.0.0.1:%d" % broker.port, "--topic", PREFIX,
                "--spool", self.path("spool")] + list(extra)

    def assert_samples_equal_csv(self, samples, csv_path):
        rows = read_csv(csv_path)
        self.assertEqual(len(samples), len(rows))
        self.assertEqual([m["sample"] for m in samples], list(range(len(rows))))
        self.assertEqual(len({m["run"] for m in samples}), 1)
        for m, r in zip(samples, rows):
            self.assertEqual([str(m["sample"]), m["time"], "%.3f" % m["elapsed_s"], m["text"]],
                             [r[0], r[1], r[2], r[3] + " " + r[4]])
            self.assertEqual(m["unit"], r[4])
            self.assertEqual(m["pressure"], float(r[3]))
        # The run is named by the start, before the first sample.
        self.assertLessEqual(samples[0]["run"][:23], samples[0]["time"][:23])


class Publishing(BrokerTestCase):
    def test_samples_arrive_in_order_with_the_csvs_values(self):
        broker = Broker(self)
        sub = Subscriber(self, broker)
        sim = self.gauge(["%d.25psi" % v for v in range(1, 400)], "5")
        rec = self.record(["--port", sim.link, "--samples", "200", "--csv", "out.csv"] + self.mqtt_args(broker))
        self.assertEqual(rec.wait(), 0, rec.stderr())
        qor.wait_until(lambda: len(sub.samples()) >= 200 and "offline" in sub.messages("status"),
                       what="200 samples and offline")
        self.assert_samples_equal_csv(sub.samples(), self.path("out.csv"))
        self.assertEqual(sub.messages("range"), ['{"full_scale":400,"unit":"Bar","text":"METER(Bar)= 400"}'])
        self.assertEqual(sub.messages("status"), ["online", "offline"])
        # The text of a message, as the issue writes it: no blanks, fields in this order.
        first = sub.messages("sample")[0]
        self.assertRegex(first, r'^\{"run":"[^"]+","sample":0,"time":"[^"]+","elapsed_s":0\.000,'
                                r'"pressure":1\.25,"unit":"Psi","text":"1\.25 Psi"\}$')
        # Everything acknowledged has left the queue.
        self.assertIn("publishing to", rec.stderr())
        self.assertNotIn("queued", rec.stderr())

    def test_a_broker_stopped_ten_seconds_mid_run_loses_nothing(self):
        broker = Broker(self)
        sub = Subscriber(self, broker)
        sim = self.gauge(["%d.5psi" % v for v in range(1, 5000)], "10")
        rec = self.record(["--port", sim.link, "--csv", "out.csv"] + self.mqtt_args(broker))
        qor.wait_until(lambda: len(sub.samples()) >= 30, what="30 samples at the broker")
        sub.stop()
        broker.stop()
        rec.wait_stderr("the broker cannot be reached")
        at_stop = rows_written(self.path("out.csv"))
        time.sleep(10)  # the outage
        self.assertGreater(rows_written(self.path("out.csv")), at_stop + 100)  # the recording went on
        broker.start()
        sub.start()
        rec.wait_stderr("the broker is back")
        count = rows_written(self.path("out.csv"))
        qor.wait_until(lambda: len(sub.samples()) >= count + 20, what="the backlog and new samples")
        rec.proc.send_signal(signal.SIGINT)
        self.assertEqual(rec.wait(), 0, rec.stderr())
        qor.wait_until(lambda: len(sub.samples()) >= rows_written(self.path("out.csv")), what="the last samples")
        self.assert_samples_equal_csv(sub.samples(), self.path("out.csv"))
        # Said once each, not once per retry.
        self.assertEqual(rec.stderr().count("the broker cannot be reached"), 1, rec.stderr())

    def test_a_broker_down_at_the_start_gets_every_sample_when_it_comes(self):
        broker = Broker(self)
        sub = Subscriber(self, broker)
        sub.stop()
        broker.stop()
        sim = self.gauge(["%d.75psi" % v for v in range(1, 5000)], "10")
        rec = self.record(["--port", sim.link, "--csv", "out.csv"] + self.mqtt_args(broker))
        rec.wait_stderr("the broker cannot be reached")
        self.wait_rows(rec, self.path("out.csv"), 50)
        broker.start()
        sub.start()
        qor.wait_until(lambda: len(sub.samples()) >= 80, what="the queued samples")
        rec.proc.send_signal(signal.SIGTERM)
        self.assertEqual(rec.wait(), 0, rec.stderr())
        qor.wait_until(lambda: len(sub.samples()) >= rows_written(self.path("out.csv")), what="the last samples")
        self.assert_samples_equal_csv(sub.samples(), self.path("out.csv"))


class Crash(BrokerTestCase):
    def test_sigkill_leaves_offline_by_the_will_and_a_restart_sends_the_rest(self):
        broker = Broker(self)
        sub = Subscriber(self, broker)
        sim = self.gauge(["%d.125psi" % v for v in range(1, 5000)], "10")
        args = ["--port", sim.link, "-q"] + self.mqtt_args(broker)
        rec = self.record(args + ["--csv", "a.csv"])
        qor.wait_until(lambda: len(sub.samples()) >= 10, what="10 samples")
        rec.proc.send_signal(signal.SIGKILL)
        rec.wait()
        # The broker's last will.
        qor.wait_until(lambda: sub.messages("status")[-1:] == ["offline"], what="the last will")
        self.assertEqual(sub.messages("status"), ["online", "offline"])

        # Killed again while the broker is away: its samples stay queued, and
        # the next start sends them first, before its own.
        sub.stop()
        broker.stop()
        rec = self.record(args + ["--csv", "b.csv"])
        self.wait_rows(rec, self.path("b.csv"), 40)
        rec.proc.send_signal(signal.SIGKILL)
        rec.wait()
        broker.start()
        sub.start()
        rec = self.record(args + ["--csv", "c.csv"])
        rec.wait_stderr("samples of an earlier run are queued; they go out first")
        self.wait_rows(rec, self.path("c.csv"), 20)
        qor.wait_until(lambda: len(sub.samples()) >= 10 + len(read_csv(self.path("b.csv"))) + 20,
                       what="the queued samples")
        rec.proc.send_signal(signal.SIGINT)
        self.assertEqual(rec.wait(), 0)
        samples = sub.samples()
        runs = []
        for m in samples:
            if m["run"] not in runs:
                runs.append(m["run"])
        self.assertEqual(len(runs), 3)
        # Every run's samples in order, run after run, none lost: the first
        # run up to its kill at least as far as it was acknowledged.
        by_run = [[m for m in samples if m["run"] == r] for r in runs]
        self.assertEqual([m["run"] for m in samples], sum([[r] * len(b) for r, b in zip(runs, by_run)], []))
        for b in by_run:
            self.assertEqual([m["sample"] for m in b], list(range(len(b))))
        self.assertGreaterEqual(len(by_run[1]), len(read_csv(self.path("b.csv"))))
        self.assert_samples_equal_csv(by_run[1][:len(read_csv(self.path("b.csv")))], self.path("b.csv"))
        qor.wait_until(lambda: len(sub.samples()) - len(by_run[0]) - len(by_run[1]) >=
                       len(read_csv(self.path("c.csv"))), what="the third run's samples")
        self.assert_samples_equal_csv([m for m in sub.samples() if m["run"] == runs[2]], self.path("c.csv"))


class QueueOnAFullDisk(BrokerTestCase):
    """The queue's folder on a file system of its own, a few hundred KiB of
    tmpfs mounted in a private mount namespace (root only); the CSV and the
    log elsewhere."""

    def small_file_system(self, folder):
        """A tmpfs of 512 KiB over `folder` in a mount namespace held by a
        process of its own: (how a program is started in it, the folder as
        seen from here)."""
        if os.geteuid() != 0 or not have("unshare"):
            self.skipTest("NOT CHECKED: the queue for the broker on a full disk (needs root for a private mount)")
        os.makedirs(folder)
        holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   'mount -t tmpfs -o size=512k,mode=0700 qor-test-spool "$0" && echo mounted && '
                                   'exec sleep 3600', folder], stdout=subprocess.PIPE, start_new_session=True)

        def end():
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.addCleanup(end)
        if holder.stdout.readline() != b"mounted\n":
            self.skipTest("NOT CHECKED: the queue for the broker on a full disk (no private mount here)")
        namespace = "/proc/%d/ns/mnt" % holder.pid
        workdir = self.workdir
        libc = ctypes.CDLL(None, use_errno=True)

        def enter():
            fd = os.open(namespace, os.O_RDONLY)
            if libc.setns(fd, 0x00020000) != 0:  # CLONE_NEWNS
                os._exit(127)
            os.close(fd)
            os.chdir(workdir)  # joining a mount namespace moves to its root
        return enter, "/proc/%d/root%s" % (holder.pid, folder)

    def test_a_full_disk_is_said_once_the_csv_and_log_go_on_and_the_queue_stays_whole(self):
        enter, view = self.small_file_system(self.path("spool"))
        broker = Broker(self)
        broker.stop()  # away until the restart: everything stays queued
        sim = self.gauge(["%d.5psi" % v for v in range(1, 5000)], "5")
        rec = self.record(["--port", sim.link, "--csv", "a.csv", "--log", "a.log"] + self.mqtt_args(broker),
                          preexec_fn=enter)
        rec.wait_stderr("the broker cannot be reached")
        self.wait_rows(rec, self.path("a.csv"), 5)
        # The rest of the little file system taken by a file of its own.
        fd = os.open(os.path.join(view, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError as e:
            self.assertEqual(e.errno, errno.ENOSPC)
        finally:
            os.close(fd)
        rec.wait_stderr("the disk of the queue for the broker (%s) is full" % self.path("spool"))
        self.wait_rows(rec, self.path("a.csv"), rows_written(self.path("a.csv")) + 100)
        os.remove(os.path.join(view, "filler"))
        rec.wait_stderr("the queue for the broker takes samples again")
        self.wait_rows(rec, self.path("a.csv"), rows_written(self.path("a.csv")) + 50)
        rec.proc.send_signal(signal.SIGINT)
        self.assertEqual(rec.wait(), 0, rec.stderr())
        err = rec.stderr()
        self.assertEqual(err.count("is full"), 1, err)  # said once
        kept = int(re.search(r"takes samples again; (\d+) samples? (?:was|were) kept in the CSV and the log only",
                             err).group(1))
        self.assertGreaterEqual(kept, 100, err)
        # The CSV and the log went on with every sample.
        rows = read_csv(self.path("a.csv"))
        self.assertEqual([int(r[0]) for r in rows], list(range(len(rows))))
        values = [line for line in log_lines(self.path("a.log"))[1:] if not line.startswith("METER(")]
        expected = [r[3] + " " + r[4] for r in rows]
        self.assertEqual(len(values), len(expected))
        self.assertEqual([i for i, (v, e) in enumerate(zip(values, expected)) if v != e][:3], [], values[:3])

        # A restart, the broker back: the queue is read back whole, and its
        # entries go out before the new run's, in order; the gap is exactly
        # the samples said to be kept in the CSV and the log only.
        broker.start()
        sub = Subscriber(self, broker)
        rec = self.record(["--port", sim.link, "--csv", "b.csv", "-q"] + self.mqtt_args(broker), preexec_fn=enter)
        first_run = lambda: [m for m in sub.samples() if m["run"] == sub.samples()[0]["run"]]
        qor.wait_until(lambda: len(sub.samples()) > len(rows) - kept, what="the queued samples")
        rec.proc.send_signal(signal.SIGINT)
        self.assertEqual(rec.wait(), 0, rec.stderr())
        numbers = [m["sample"] for m in first_run()]
        self.assertEqual(len(numbers), len(rows) - kept)
        gap = next(i for i, n in enumerate(numbers) if n != i)
        self.assertEqual(numbers, list(range(gap)) + list(range(gap + kept, len(rows))))
        for m in first_run():
            r = rows[m["sample"]]
            self.assertEqual([m["time"], "%.3f" % m["elapsed_s"], m["text"]], [r[1], r[2], r[3] + " " + r[4]])
        runs = [m["run"] for m in sub.samples()]
        self.assertEqual(runs, sorted(runs, key=lambda r: r != runs[0]))  # the first run's all before the next's


class Refusals(BrokerTestCase):
    def test_refusals_at_the_start_are_exit_11_and_the_password_is_never_shown(self):
        certs = self.certificates()
        plain = Broker(self, password=True)
        tls = Broker(self, tls=True, password=True)
        pw_file = self.write_file("pw", PASSWORD + "\n")
        os.chmod(pw_file, 0o600)
        wrong_file = self.write_file("wrong-pw", "not-" + PASSWORD + "\n")
        url = "mqtt://127.0.0.1:%d" % plain.port
        tls_url = "mqtts://127.0.0.1:%d" % tls.port
        tls_host_url = "mqtts://localhost:%d" % tls.port
        cases = [
            # (what, URL, extra arguments, environment, exit status, text on standard error)
            ("wrong password", url, ["--mqtt-user", "gauge", "--mqtt-password-file", wrong_file], {}, 11,
             "refuses the user or the password"),
            ("no password", url, ["--mqtt-user", "gauge"], {}, 11, "refuses the user or the password"),
            ("wrong password in the environment", url, ["--mqtt-user", "gauge"],
             {"QOR_MQTT_PASSWORD": "x" + PASSWORD}, 11, "refuses the user or the password"),
            ("unknown certificate authority", tls_url,
             ["--mqtt-user", "gauge", "--mqtt-password-file", pw_file, "--mqtt-cafile", certs["other_ca"]], {}, 11,
             "does not verify"),
            ("the system's authorities", tls_url, ["--mqtt-user", "gauge", "--mqtt-password-file", pw_file], {}, 11,
             "does not verify"),
            ("right password", url, ["--mqtt-user", "gauge", "--mqtt-password-file", pw_file], {}, 0,
             "publishing to"),
            ("right password in the environment", url, ["--mqtt-user", "gauge"], {"QOR_MQTT_PASSWORD": PASSWORD},
             0, "publishing to"),
            ("TLS by its address", tls_url,
             ["--mqtt-user", "gauge", "--mqtt-password-file", pw_file, "--mqtt-cafile", certs["ca"]], {}, 0,
             "publishing to"),
            ("TLS by its host name", tls_host_url,
             ["--mqtt-user", "gauge", "--mqtt-password-file", pw_file, "--mqtt-cafile", certs["ca"]], {}, 0,
             "publishing to"),
        ]
        sim = self.gauge(["%d.5psi" % v for v in range(1, 100)], "20")
        for i, (what, u, extra, env, code, text) in enumerate(cases):
            with self.subTest(what):
                csv_path = self.path("r%d.csv" % i)
                rec = self.record(["--port", sim.link, "--samples", "3", "--csv", csv_path, "--mqtt", u,
                                   "--topic", PREFIX, "--spool", self.path("spool%d" % i)] + extra, env=env)
                self.assertEqual(rec.wait(), code, rec.stderr())
                rec.assert_stderr(text)
                self.assertNotIn(PASSWORD, rec.stderr())
                if code == 11:
                    # A configuration error, found before the recording began.
                    self.assertFalse(os.path.exists(csv_path))
                    self.assertNotIn("retrying", rec.stderr())

    def test_a_certificate_for_another_host_name_is_exit_11(self):
        certs = self.certificates()
        broker = Broker(self, tls=True)
        # The same broker with the certificate of another host name.
        with open(broker.conf) as f:
            conf = f.read().replace(certs["server"], certs["wrong_host"]).replace(certs["server_key"],
                                                                                 certs["wrong_host_key"])
        with open(broker.conf, "w") as f:
            f.write(conf)
        broker.stop()
        broker.start()
        sim = self.gauge(["1.5psi"], "20")
        rec = self.record(["--port", sim.link, "--samples", "3", "--csv", "out.csv", "--mqtt",
                           "mqtts://127.0.0.1:%d" % broker.port, "--mqtt-cafile", certs["ca"], "--topic", PREFIX,
                           "--spool", self.path("spool")])
        self.assertEqual(rec.wait(), 11, rec.stderr())
        rec.assert_stderr("does not verify")

    def test_the_password_never_shows_in_the_output_or_the_process_list(self):
        broker = Broker(self, password=True)
        pw_file = self.write_file("pw", PASSWORD + "\n")
        sim = self.gauge(["%d.5psi" % v for v in range(1, 1000)], "20")
        master, slave = os.openpty()
        rec = self.record(["--port", sim.link, "--csv", "out.csv", "--mqtt-user", "gauge",
                           "--mqtt-password-file", pw_file] + self.mqtt_args(broker), stderr=slave)
        os.close(slave)
        seen = b""

        def read_more():
            nonlocal seen
            seen += read_pending(master)

        def until(what, predicate):
            qor.wait_until(lambda: read_more() or predicate() or rec.proc.poll() is not None, what=what)
            self.assertIsNone(rec.proc.poll(), seen)

        until("5 rows and the status line", lambda: rows_written(self.path("out.csv")) >= 5 and b"broker connected" in seen)
        with open("/proc/%d/cmdline" % rec.proc.pid, "rb") as f:
            self.assertNotIn(PASSWORD.encode(), f.read())
        broker.stop()  # the failure notices too
        until("the notice", lambda: b"broker unreachable" in seen)
        rec.proc.send_signal(signal.SIGINT)
        rec.wait()
        read_more()
        os.close(master)
        text = seen.decode("utf-8", "replace")
        self.assertIn("cannot be reached", text)
        # The status line shows the broker and the backlog.
        self.assertRegex(text, r"\| broker connected, \d+ queued")
        self.assertRegex(text, r"\| broker unreachable, \d+ queued")
        self.assertNotIn(PASSWORD, text)
        with open(self.path("out.csv")) as f:
            self.assertNotIn(PASSWORD, f.read())


class CommandLine(BrokerTestCase):
    def test_wrong_broker_command_lines_are_exit_2(self):
        cases = [
            ("--mqtt", "http://127.0.0.1", "--port", "/dev/null"),
            ("--mqtt", "mqtt://", "--port", "/dev/null"),
            ("--mqtt", "mqtt://user:pw@host", "--port", "/dev/null"),
            ("--mqtt", "mqtt://host:0", "--port", "/dev/null"),
            ("--mqtt", "mqtt://host:65536", "--port", "/dev/null"),
            ("--mqtt", "mqtt://127.0.0.1"),  # no --port, no --name
            ("--topic", "a/b", "--port", "/dev/null"),  # no --mqtt
            ("--mqtt", "mqtt://h", "--name", "a/b"),
            ("--mqtt", "mqtt://h", "--name", "g", "--topic", "a/#"),
            ("--mqtt", "mqtt://h", "--name", "g", "--mqtt-password-file", "pw"),  # no user
            ("--mqtt", "mqtt://h", "--name", "g", "--mqtt-cafile", "ca.pem"),  # not mqtts
            ("--mqtt", "mqtt://h", "--name", "g", "--spool-limit", "0"),
            ("--csv", "a.csv", "--csv-dir", "d", "--name", "g"),
            ("--csv-dir", "d"),  # no name
            ("--wait-port",),  # no --port
        ]
        for args in cases:
            with self.subTest(args=args):
                rec = self.record(list(args))
                self.assertEqual(rec.wait(), 2, rec.stderr())
                self.assertIn("Try 'qor-record --help'", rec.stderr())
        self.assertFalse(os.path.exists(self.path("d")))

    def test_a_second_process_on_one_queue_is_refused(self):
        broker = Broker(self)
        sim = self.gauge(["1.5psi"], "20")
        first = self.record(["--port", sim.link, "--csv", "a.csv", "-q"] + self.mqtt_args(broker))
        self.wait_rows(first, self.path("a.csv"), 2)
        second = self.record(["--name", "other", "--csv", "b.csv", "-q"] + self.mqtt_args(broker))
        self.assertEqual(second.wait(), 10, second.stderr())
        second.assert_stderr("is in use by another qor-record (process %d)" % first.proc.pid)
        self.assertIsNone(first.proc.poll())

    def test_the_default_queue_is_per_topic_under_the_state_folder(self):
        broker = Broker(self)
        sim = self.gauge(["1.5psi"], "20")
        state = self.path("state")
        rec = self.record(["--port", sim.link, "--samples", "2", "--csv", "a.csv", "--mqtt",
                           "mqtt://127.0.0.1:%d" % broker.port, "--name", "press1"], env={"XDG_STATE_HOME": state})
        self.assertEqual(rec.wait(), 0, rec.stderr())
        self.assertEqual(os.listdir(os.path.join(state, "qor-record")),
                         ["qor%2F" + socket.gethostname() + "%2Fpress1"])


class CsvFolder(RecordTestCase):
    def test_each_start_gets_a_csv_of_its_own(self):
        sim = self.gauge(["%d.5psi" % v for v in range(1, 100)], "20")
        folder = self.path("runs")
        for run in range(3):
            rec = self.record(["--port", sim.link, "--samples", "3", "--csv-dir", folder, "--name", "press1", "-q"])
            self.assertEqual(rec.wait(), 0, rec.stderr())
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), 3, names)
        for name in names:
            self.assertRegex(name, r"^press1-\d{8}T\d{6}(-\d+)?\.csv$")
            self.assertEqual(len(read_csv(os.path.join(folder, name))), 3)

    def test_wait_port_waits_for_a_missing_port(self):
        rec = self.record(["--port", self.path("gauge"), "--wait-port", "--samples", "3", "--csv", "out.csv"])
        rec.wait_stderr("waiting for %s to appear" % self.path("gauge"))
        self.assertIsNone(rec.proc.poll())
        self.gauge(["2.5psi"], "20")
        self.assertEqual(rec.wait(), 0, rec.stderr())
        self.assertEqual([r[3] for r in read_csv(self.path("out.csv"))], ["2.5"] * 3)


if __name__ == "__main__":
    qor.main()
