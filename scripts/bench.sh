#!/usr/bin/env bash
# Builds the benchmarks (Release, -DQOR_BENCH=ON) and measures every figure
# beside its reference in the same run, then prints a Markdown table.
#
#   scripts/bench.sh [FIGURE...]
#
# FIGURE: receive hex latency startup memory isp idle record mqtt (default: all of
# them; isp takes about a minute and a half, idle half a minute, memory about
# three minutes, record (qor-record's CPU and memory) about four and a half minutes, mqtt
# (qor-record with a broker: CPU a sample beside the same without, five runs of each in turn;
# memory over 10^6 samples with its files on tmpfs; the queue through an hour's outage) about
# ten minutes).
# "windows" (not among the defaults) measures the 64-bit Windows programs under
# Wine beside the Linux ones: the window's idle CPU (wineserver included) and
# reading-to-screen latency, and qor-record.exe's sample times against an even
# clock (about twelve minutes); it needs build-windows/win64 (scripts/build-windows.sh)
# and the Wine prefix build-windows/wineprefix (scripts/test-windows.sh).
# BUILD_DIR names the build folder (default build-bench); the raw output is
# kept in $BUILD_DIR/bench.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
figures=("$@")
((${#figures[@]})) || figures=(receive hex latency startup memory isp idle record mqtt)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQOR_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_receive bench_hex_load qor-datalogger qor-gauge-sim qor-flash \
  qor-record ControlCAN >/dev/null
export QOR_BIN_DIR=$PWD/$build/bin
log=$build/bench.log
: >"$log"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command, keeping its output in the log; the table shows it (or, when
# given, the shorter command $2 that reproduces the same figure by hand).
run() {
  echo "CMD ${2:-$1}" >>"$log"
  echo "== $1" >&2
  (eval "$1") 2>&1 | tee -a "$log" >&2
}

for f in "${figures[@]}"; do
  case $f in
    receive)
      run "$build/bench/bench_receive --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_out=$work/receive.json --benchmark_out_format=json" \
        "$build/bench/bench_receive"
      python3 bench/report.py receive "$work/receive.json" >>"$log" ;;
    hex)
      run "python3 bench/make_hex.py bulk $work/bulk.hex && $build/bench/bench_hex_load --hex=$work/bulk.hex --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_out=$work/hex.json --benchmark_out_format=json" \
        "python3 bench/make_hex.py bulk bulk.hex && $build/bench/bench_hex_load --hex=bulk.hex --benchmark_repetitions=5"
      python3 bench/report.py hex "$work/hex.json" >>"$log" ;;
    latency) run "QOR_BIN_DIR=$build/bin python3 bench/program_bench.py latency --samples 500" ;;
    startup) run "QOR_BIN_DIR=$build/bin python3 bench/program_bench.py startup --runs 7" ;;
    memory)
      run "QOR_BIN_DIR=$build/bin python3 bench/program_bench.py memory --lines 1000000"
      run "QOR_BIN_DIR=$build/bin python3 bench/program_bench.py memory --lines 1000000 --rate 7000" ;;
    isp) run "QOR_BIN_DIR=$build/bin python3 bench/program_bench.py isp --size 65536" ;;
    idle) run "QOR_BIN_DIR=$build/bin python3 bench/program_bench.py idle --seconds 30" ;;
    record)
      run "QOR_BIN_DIR=$build/bin python3 bench/record_bench.py cpu --seconds 60"
      run "QOR_BIN_DIR=$build/bin python3 bench/record_bench.py cpu --seconds 60 --period 1"
      run "QOR_BIN_DIR=$build/bin python3 bench/record_bench.py cpu --seconds 60 --period 1 --every 10"
      run "QOR_BIN_DIR=$build/bin python3 bench/record_bench.py memory --lines 10000000" ;;
    mqtt)
      run "QOR_BIN_DIR=$build/bin python3 bench/record_bench.py cpu-mqtt --seconds 30 --runs 5"
      run "TMPDIR=/dev/shm QOR_BIN_DIR=$build/bin python3 bench/record_bench.py memory --lines 1000000 --every 1 --mqtt"
      run "QOR_BIN_DIR=$build/bin python3 bench/record_bench.py spool --samples 3600" ;;
    windows)
      wexe=$PWD/build-windows/win64/bin
      for needed in "$wexe/qor-datalogger.exe" "$wexe/qor-record.exe" build-windows/wineprefix/dosdevices; do
        [ -e "$needed" ] || { echo "windows: $needed is missing (scripts/build-windows.sh, scripts/test-windows.sh)" >&2; exit 2; }
      done
      export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all
      run "QOR_BIN_DIR=$build/bin xvfb-run -a python3 bench/program_bench.py idle --seconds 30 --wine-exe $wexe/qor-datalogger.exe"
      run "QOR_BIN_DIR=$build/bin xvfb-run -a python3 bench/program_bench.py latency --samples 300 --wine-exe $wexe/qor-datalogger.exe"
      run "QOR_BIN_DIR=$build/bin python3 bench/record_bench.py timing --wine-exe $wexe/qor-record.exe --seconds 20 --runs 3" ;;
    *) echo "unknown figure $f" >&2; exit 2 ;;
  esac
done

python3 bench/report.py table "$log"
