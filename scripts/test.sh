#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test: once in a
# normal build, once with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Windows builds (i686 and x86_64) under Wine. clang-tidy checks the
# toolkit-free code (scripts/tidy.sh) with the first build's compile commands.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
QOR_TIDY_JOBS=$jobs bash scripts/tidy.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")
bash scripts/fuzz-smoke.sh
# The Windows builds, their tests under Wine.
bash scripts/test-windows.sh
