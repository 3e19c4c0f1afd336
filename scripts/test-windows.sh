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
# The prefix, its server and the registry are made and used by Wine's 64-bit
# loader and server; the 32-bit loader runs only 32-bit programs, and only
# where this machine can run it.
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
start=$SECONDS
"$QOR_WINE64_LOADER" wineboot -i
# Keep one server for all test programs: a cold start costs seconds per program.
# (The one that made the prefix ends first: a running server cannot be told so.)
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
echo "Wine prefix made in $((SECONDS - start)) s"

# Where 32-bit programs cannot run, every test that runs one is skipped (and
# named once, here): the 32-bit build's test programs, and both NSIS
# installers, which are 32-bit programs in the 64-bit build too.
skipped=()
if qor_wine32_runs; then
  export QOR_WINE32_RUNS=1
else
  export QOR_WINE32_RUNS=0
fi

for arch in "${QOR_WIN_ARCHS[@]}"; do
  dir=build-windows/$arch
  start=$SECONDS
  # The test programs (tests/GROUP/*.exe), not what a test left in a Wine prefix.
  mapfile -t test_programs < <(find "$dir/tests" -mindepth 2 -maxdepth 2 -name '*.exe' | sort)
  qor_win_check_imports "$arch" "${test_programs[@]}"
  if [ "$arch" = win32 ] && [ "$QOR_WINE32_RUNS" = 0 ]; then
    skipped+=("every test of the $arch build: its test programs ($(basename -a "${test_programs[@]}" | paste -sd' ')) and its end-to-end tests under Wine (the window, the demo, the tools, the installer)")
    continue
  fi
  if [ "$QOR_WINE32_RUNS" = 0 ]; then
    skipped+=("the $arch build's installer tests that install and uninstall (the NSIS installer is a 32-bit program)")
  fi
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
  # Now and then Wine fails to start a test program (it ends at once, with no
  # output): a test that fails is run once more, and every test that needed
  # it is named below. A test that fails twice fails the run.
  ctest_log=$(mktemp)
  (cd "$dir" && ctest --no-tests=error --output-on-failure --repeat until-pass:2 -j"$jobs") | tee "$ctest_log"
  mapfile -t again < <(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \(.*\) \.\.\..*\*\*\*Failed.*/\1/p' "$ctest_log" | sort -u)
  rm -f "$ctest_log"
  if ((${#again[@]})); then
    printf -v names '%s; ' "${again[@]}"
    echo "NOTICE: $arch: passed only when run a second time under Wine: ${names%; }" >&2
  fi
  echo "$arch: tests ran in $((SECONDS - start)) s"
done

if ((${#skipped[@]})); then
  joined=$(printf '%s; ' "${skipped[@]}")
  echo "NOTICE: 32-bit programs cannot run here ($QOR_WINE32_WHY); built and import-checked, not run: ${joined%; }" >&2
fi
