#!/usr/bin/env bash
# Packages the Windows builds that scripts/build-windows.sh made: for each of
# build-windows/win32 and build-windows/win64 a zip
# (qor-datalogger-VERSION-ARCH.zip: the programs, ControlCAN.dll, the manual
# pages as text, README-windows.txt) and a per-user NSIS installer
# (qor-datalogger-VERSION-ARCH-setup.exe), both in build-windows/.
# Usage: bash scripts/package-windows.sh [BUILD_ROOT [OUT_DIR]]
# The window and ControlCAN.dll must be there; a command-line tool that is not
# built is left out with a warning, or is an error with QOR_PACKAGE_REQUIRE_ALL=1.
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
  require=()
  [ "${QOR_PACKAGE_REQUIRE_ALL:-0}" = 1 ] && require=(--require-all)
  "$python" packaging/windows/package.py --arch "$arch" --bin "$root/$arch/bin" --out "$out" "${require[@]}"
done
