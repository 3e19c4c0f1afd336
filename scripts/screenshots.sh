#!/usr/bin/env bash
# Makes the pictures of the README (docs/screenshots/*.png): builds the program
# if needed, starts it with its simulated gauge under a virtual X server, and
# drives it through its --automation commands: the start page once the gauge is
# connected, the main page after a recorded run (and that run exported as CSV
# and the chart as PNG, through their keyboard shortcuts), and a trigger-mode run.
#
#   bash scripts/screenshots.sh            # build dir "build"
#   QOR_BUILD_DIR=build-x bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QOR_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
out=$root/docs/screenshots

bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qor-datalogger qor-gauge-sim

mkdir -p "$out"
# The program writes memo.log into its working directory: keep that out of the tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
  xvfb-run -a -s "-screen 0 1400x900x24" \
  python3 - "$build/bin/qor-datalogger" "$out" "$root/scripts" <<'EOF'
import os
import subprocess
import sys
import time

program, out, scripts = sys.argv[1:4]
sys.path.insert(0, scripts)
from automation import Program

SAMPLES = 15  # the demo gauge sends one reading a second


def stop_run(p):
    # A stop request is overwritten by a sample that arrives before the next
    # half-second tick; ask again until the run has ended.
    for _ in range(40):
        if p.dump().int("recording") == 0:
            return
        p.command("click Button4")
        time.sleep(0.7)
    raise SystemExit("the run did not stop")


def export(p, keys, path):
    """Answers the next save dialog with path and presses the export shortcut."""
    p.command("answer-save " + path)
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Pressure Meter"],
                            capture_output=True, text=True, check=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)
    for _ in range(100):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            print("wrote", path)
            return
        time.sleep(0.1)
    raise SystemExit("%s was not written" % path)


def grab(p, name):
    path = os.path.join(out, name)
    p.command("grab " + path)
    print("wrote", path)


with Program([program, "--demo", "--automation"]) as p:
    # Start page: connected, range shown, the button into the program offered.
    p.wait_until(lambda d: d.visible("Button2") and d.caption("MaxBar1"), 20)
    time.sleep(0.5)
    grab(p, "start-page.png")

    # Main page, continuous mode: record a short run.
    p.command("click Button2")
    p.wait_until(lambda d: d.visible("Button4"), 5)
    p.command("click Button4")
    p.wait_until(lambda d: d.int("sampleCount") >= SAMPLES, SAMPLES * 3)
    stop_run(p)
    p.wait_until(lambda d: d.visible("CursorPanel"), 5)
    time.sleep(0.3)
    grab(p, "main-page.png")
    export(p, "ctrl+shift+s", os.path.join(out, "chart-export.png"))
    export(p, "ctrl+s", os.path.join(os.getcwd(), "run.csv"))
    with open("run.csv", encoding="utf-8") as f:
        print("run.csv begins:\n" + "".join(f.readlines()[:6]))

    # Trigger mode: a level a little below the present pressure, so the run
    # starts at once; the level is drawn as a line across the chart.
    p.command("select TabbedNotebook1 1")
    d = p.wait_until(lambda d: d.visible("OneShootData1") and d.state.get("recording") == "0", 5)
    now = float(d.state["valueText"].split()[0])
    level = max(0, int(now - 300) // 100 * 100)
    p.command("settext OneShootData1 %d" % level)
    p.command("click Button4")
    p.wait_until(lambda d: d.int("sampleCount") >= SAMPLES, SAMPLES * 3 + 60)
    stop_run(p)
    p.wait_until(lambda d: d.visible("CursorPanel"), 5)
    time.sleep(0.3)
    grab(p, "trigger-mode.png")
    status = p.quit()
    if status != 0:
        raise SystemExit("the program ended with status %d" % status)
EOF
