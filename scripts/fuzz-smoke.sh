#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a fixed number of inputs, starting from its seed corpus in
# fuzz/corpus/<target>/ and the inputs longer runs kept in fuzz/found/<target>/
# (all of them are run first). Fails when any target finds a crash or a broken
# invariant. New corpus entries and crash inputs stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-build.sh

# Inputs per target: the file-based ones are slower per input.
declare -A runs=(
  [fuzz_receive]=20000
  [fuzz_parse_hex_bytes]=20000
  [fuzz_trigger_level]=20000
  [fuzz_load_hex]=5000
  [fuzz_log_file]=10000
)

failed=()
start_all=$SECONDS
for target in "${fuzz_targets[@]}"; do
  work="$build/fuzz-smoke/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  fuzz_dict "$target"
  kept=()
  [ -d "fuzz/found/$target" ] && kept=("fuzz/found/$target")
  start=$SECONDS
  # The first corpus folder receives new entries: keep the corpora in git clean.
  if "$build/fuzz/$target" -seed=1 -runs="${runs[$target]}" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
       "$work/corpus" "fuzz/corpus/$target" "${kept[@]}" >"$work/log.txt" 2>&1; then
    cov=$(grep -oE 'cov: [0-9]+' "$work/log.txt" | tail -1 | cut -d' ' -f2)
    execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/log.txt" | grep -oE '[0-9]+$')
    new=$(find "$work/corpus" -type f | wc -l)
    printf '%-22s ok    %6s runs in %3ds, coverage %s edges, %s new corpus entries\n' \
      "$target" "${execs:-?}" $((SECONDS - start)) "${cov:-?}" "$new"
  else
    printf '%-22s FAILED after %ds; log: %s, inputs: %s\n' "$target" $((SECONDS - start)) "$work/log.txt" "$work/artifacts/"
    fuzz_failure "$work/log.txt"
    failed+=("$target")
  fi
done
echo "fuzz smoke: $((SECONDS - start_all))s in all"
if ((${#failed[@]})); then
  echo "fuzz smoke FAILED: ${failed[*]}" >&2
  exit 1
fi
