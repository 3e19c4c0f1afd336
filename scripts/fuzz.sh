#!/usr/bin/env bash
# Longer fuzzing: builds the libFuzzer targets and runs each for the given
# number of seconds (default 60), starting from its seed corpus and from what
# earlier runs found. New corpus entries are kept in build-fuzz/corpus/<target>/
# (not in git); crash inputs go to build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]
#
# FUZZ_JOBS=n runs n fuzzing processes per target in parallel.
# FUZZ_RUNS=n runs n inputs per target instead of for a time (a deep run:
#   FUZZ_RUNS=10000000 nice -n 10 scripts/fuzz.sh).
# A crash input replays with:   build-fuzz/fuzz/<target> <input file>
# and becomes a regression test in tests/fuzz_regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
jobs=${FUZZ_JOBS:-1}
source scripts/fuzz-build.sh
((${#targets[@]})) || targets=("${fuzz_targets[@]}")

failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.txt"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  limit=(-max_total_time="$seconds")
  [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
  echo "== $target: ${limit[*]#-}"
  fuzz_dict "$target"
  parallel=()
  ((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")
  start=$SECONDS
  if "$build/fuzz/$target" "${limit[@]}" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${parallel[@]}" \
       "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "   ok: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1)"
    echo "   inputs: $(awk '/number_of_executed_units:/ {print $2}' "$log")," \
         "time: $((SECONDS - start)) s, corpus: $(find "$corpus" -type f | wc -l) entries in $corpus"
  else
    echo "   FAILED; log: $log"
    fuzz_failure "$log"
    echo "   inputs: $(ls "$artifacts")"
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing FAILED: ${failed[*]}" >&2
  exit 1
fi
