#!/usr/bin/env bash
# Builds both Windows builds with their tests and runs the tests under Wine in a
# fresh Wine prefix (build-windows/wineprefix): the 32-bit build under Wine's
# 32-bit loader, the 64-bit one under wine64, with a virtual X server (Xvfb)
# for the tests that make windows.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-lib.sh
jobs=$(nproc)

if [ "${1:-}" != --run ]; then
  QOR_WINDOWS_TESTS=ON bash scripts/build-windows.sh
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --run
fi

# Wine spells Windows file names in the Unix locale's character set: the tests'
# Chinese names need a UTF-8 one (C.UTF-8 is always there).
export LC_ALL=C.UTF-8
export WINEDEBUG=-all
# No Mono or Gecko to offer while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$PWD/build-windows/wineprefix
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
start=$SECONDS
wine cmd /c exit
# Keep one server for all test programs: a cold start costs seconds per program.
# (The one that made the prefix ends first: a running server cannot be told so.)
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
echo "Wine prefix made in $((SECONDS - start)) s"

for arch in "${QOR_WIN_ARCHS[@]}"; do
  dir=build-windows/$arch
  start=$SECONDS
  wine_loader=$(sed -n 's/^QOR_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
  if [ -z "$wine_loader" ] || [ ! -x "$wine_loader" ]; then
    echo "$arch: no Wine loader to run the tests with (is wine32:i386 or wine64 installed?)" >&2
    exit 1
  fi
  # A loader that cannot run the program exits 0 without a word, which would
  # leave ctest with nothing to run or pass: one program must list its tests.
  if ! "$wine_loader" "$dir/tests/units/units_tests.exe" --gtest_list_tests | grep -q '^  '; then
    echo "$arch: $wine_loader does not run $arch test programs" >&2
    exit 1
  fi
  # The test programs (tests/GROUP/*.exe), not what a test left in a Wine prefix.
  mapfile -t test_programs < <(find "$dir/tests" -mindepth 2 -maxdepth 2 -name '*.exe')
  qor_win_check_imports "$arch" "${test_programs[@]}"
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j"$jobs")
  echo "$arch: tests ran in $((SECONDS - start)) s"
done
