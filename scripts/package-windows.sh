#!/usr/bin/env bash
# Packages the Windows builds that scripts/build-windows.sh made: for each of
# build-windows/win32 and build-windows/win64 a zip
# (qor-datalogger-VERSION-ARCH.zip: the programs, ControlCAN.dll, the manual
# pages as text, README-windows.txt) and a per-user NSIS installer
# (qor-datalogger-VERSION-ARCH-setup.exe), both in build-windows/.
# Usage: bash scripts/package-windows.sh [BUILD_ROOT [OUT_DIR]]
# Every program (the window, qor-record.exe, qor-flash.exe) and ControlCAN.dll
# must be there: a build that lacks one is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-windows}
out=${2:-$root}
python=$(command -v /usr/bin/python3 || command -v python3)
for arch in win32 win64; do
  if [ ! -d "$root/$arch/bin" ]; then
    echo "package-windows: $root/$arch/bin does not exist; run scripts/build-windows.sh first" >&2
    exit 1
  fi
  "$python" packaging/windows/package.py --arch "$arch" --bin "$root/$arch/bin" --out "$out" --require-all
done
