"""What the README's run command starts when no gauge is attached: the program
with --demo, on a real X server. It starts its own simulated gauge, connects
to it, and a run can be recorded at once; the gauge ends with the program."""

import subprocess

import qor


class DemoTest(qor.E2ETestCase):
    def test_demo_connects_and_records(self):
        x = self.start_xvfb()
        app = self.start_program(["--demo"], platform=x.display)
        d = app.wait_until(lambda d: d["Button2"].visible and d.state["portOpen"] == "1",
                           what="the start page connected to the simulated gauge")
        self.assertEqual(d["Label10"].caption, "已連線 ...")
        self.assertEqual(d["MaxBar1"].caption, "5801 Psi")
        app.command("click Button2")
        # The longest record period (one sample every fourth reading) records too.
        app.command("select AreaSel 3")
        app.wait_until(lambda d: d["AreaSel"].caption == "60", what="record period 60")
        app.command("click Button4")
        d = app.wait_until(lambda d: int(d.state["sampleCount"]) >= 2 or d.state["recording"] == "0",
                           what="samples of the demo gauge")
        self.assertEqual(d.state["recording"], "1", "the run ended by itself without samples")
        # The simulated gauge runs beside the program and ends with it.
        sims = subprocess.run(["pgrep", "-P", str(app.proc.pid), "qor-gauge-sim"], capture_output=True, text=True)
        self.assertTrue(sims.stdout.strip(), "the simulated gauge is a child of the program")
        app.command("quit")
        self.assertEqual(app.wait_exit(), 0)
        sim_pid = int(sims.stdout.split()[0])
        qor.wait_until(lambda: subprocess.run(["kill", "-0", str(sim_pid)], capture_output=True).returncode != 0,
                       what="the simulated gauge to end with the program")


if __name__ == "__main__":
    qor.main()
