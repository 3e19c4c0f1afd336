#!/usr/bin/env bash
# Installs what the project needs, builds the program and starts it.
# With a CP210x bridge (the gauge's cable) attached the program finds the gauge
# by itself; without one it starts with its simulated gauge (--demo).
# Extra arguments go to the program, e.g. `bash scripts/run.sh --port /dev/ttyS0`.
# The program writes memo.log into the directory this script is started from.
# QOR_BUILD_DIR picks another build dir than "build".
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
root=$PWD
build=${QOR_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

bash scripts/deps.sh

# The same build type as scripts/test.sh, so that the two share one build.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_BUILD_GUI=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target qor-datalogger qor-gauge-sim qor-flash

args=("$@")
gauge=""
for tty in /sys/bus/usb-serial/drivers/cp210x/ttyUSB*; do
  [ -e "$tty" ] && gauge=/dev/${tty##*/} && break
done

demo=1
window=1
[ -n "$gauge" ] && demo=0
for a in "$@"; do
  case $a in
    --demo | --port | --port=*) demo=0 ;;
    --help | -h | --version) demo=0 window=0 ;;
  esac
done

if [ -n "$gauge" ] && [ ! -w "$gauge" ]; then
  echo "note: $gauge is not writable for $(id -un); to use the gauge, join the dialout group:" >&2
  echo "      sudo adduser $(id -un) dialout   (then log out and in again)" >&2
fi
if ((demo)); then
  echo "No CP210x gauge attached: starting with the simulated gauge (--demo)." >&2
  args=(--demo "${args[@]}")
fi
if ((window)) && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no graphical session (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop." >&2
  exit 1
fi

cd "$here"
exec "$build/bin/qor-datalogger" "${args[@]}"
