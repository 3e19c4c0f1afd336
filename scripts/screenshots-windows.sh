#!/usr/bin/env bash
# Makes the README's pictures of the Windows window at 100 % and 150 % display
# scaling (docs/screenshots/windows-main-page.png, windows-main-page-150.png):
# builds the 64-bit Windows program if needed, runs it under Wine on a virtual
# X server in a fresh Wine prefix of its own (Traditional Chinese locale, the
# window's Chinese font mapped to Noto Sans CJK TC; the prefix at 96 DPI, then
# at 144), with its built-in simulated gauge, records a short run and grabs the
# main page through --automation; it prints the window's outer and client
# sizes at each.
#
#   bash scripts/screenshots-windows.sh                 # build dir build-windows/win64
#   QOR_WIN_BUILD_DIR=build-x bash scripts/screenshots-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/windows-lib.sh
build=${QOR_WIN_BUILD_DIR:-build-windows/win64}
case $build in /*) ;; *) build=$root/$build ;; esac
out=$root/docs/screenshots

bash scripts/deps.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$(qor_win_toolchain win64)" \
    -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target qor-datalogger
wine_loader=$(sed -n 's/^QOR_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -z "$wine_loader" ] || [ ! -x "$wine_loader" ]; then
  echo "screenshots-windows: no Wine loader for $build (is wine64 installed?)" >&2
  exit 1
fi

mkdir -p "$out"
# The program writes memo.log into its working directory, and the prefix is
# big: both stay out of the tree and go when the script ends.
work=$(mktemp -d)
export QOR_WINE=$wine_loader QOR_WINE_PREFIX=$work/wineprefix
python=$(command -v /usr/bin/python3 || command -v python3)
trap '"$python" "$root/tests/wine/wine_prefix.py" cleanup || true; rm -rf "$work"' EXIT
"$python" "$root/tests/wine/wine_prefix.py" setup

cd "$work"
for dpi in 96 144; do
  # Wine's display scaling: 96 DPI is 100 %, 144 DPI is 150 %.
  "$python" -c 'import subprocess, sys
sys.path.insert(0, sys.argv[1])
import wine_prefix as w
subprocess.run([w.WINE, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                "/d", sys.argv[2], "/f"], env=w.environment(), check=True, capture_output=True)
w.wait_server()' "$root/tests/wine" "$dpi"
  env -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 1400x900x24" \
    "$python" - "$build/bin/qor-datalogger.exe" "$out" "$root" "$dpi" <<'EOF'
import os
import sys
import time

program, out, root, dpi = sys.argv[1:5]
sys.path.insert(0, os.path.join(root, "scripts"))
sys.path.insert(0, os.path.join(root, "tests", "wine"))
import wine_prefix
from automation import Program

SAMPLES = 120  # thirty seconds of the demo gauge's four readings a second: half its sine
name = "windows-main-page.png" if dpi == "96" else "windows-main-page-150.png"

env = wine_prefix.environment(LANG="zh_TW.UTF-8", LC_ALL="zh_TW.UTF-8", DISPLAY=os.environ["DISPLAY"])
with Program([wine_prefix.WINE, program, "--demo", "--automation"], env=env, timeout=60) as p:
    p.wait_until(lambda d: d.visible("Button2") and d.caption("MaxBar1"), 60)
    p.command("click Button2")
    p.wait_until(lambda d: d.visible("Button4"), 10)
    p.command("click Button4")
    p.wait_until(lambda d: d.int("sampleCount") >= SAMPLES, SAMPLES)
    p.command("click Button4")
    d = p.wait_until(lambda d: d.int("recording") == 0 and d.visible("CursorPanel"), 10)
    time.sleep(0.5)
    path = os.path.join(out, name)
    # The program names the file as Windows does: Z: is the Unix root.
    p.command("grab Z:" + path.replace("/", "\\"))
    print("wrote %s at %s DPI: client %s x %s, frame %s" % (path, dpi, d.state.get("clientWidth"),
                                                            d.state.get("clientHeight"), d.frame))
    status = p.quit()
    if status != 0:
        raise SystemExit("the program ended with status %d" % status)
EOF
  "$python" "$root/tests/wine/wine_prefix.py" cleanup >/dev/null 2>&1 || true
done
