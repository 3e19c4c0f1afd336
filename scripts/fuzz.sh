#!/usr/bin/env bash
# Longer fuzzing: builds the libFuzzer targets and runs them one after another,
# each starting from its seed corpus (fuzz/corpus/<target>/) and from what
# earlier runs found (fuzz/found/<target>/). After each run the inputs it added
# are merged with fuzz/found/<target>/ into a minimised set (-merge=1) that
# replaces it, and a line goes to fuzz/runs.tsv: date, target, inputs, CPU
# seconds, wall seconds, coverage (cov, ft), corpus entries and bytes, result.
# Commit fuzz/found/ and fuzz/runs.tsv so that the next run goes on from them.
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]   (default 60 s each)
#   scripts/fuzz.sh deep [target ...]
#   scripts/fuzz.sh table
#
# deep: runs each target until fuzz/runs.tsv counts 10,000,000 inputs for it
#   or two hours (7200 s) of CPU time, whichever comes first; an interrupted
#   deep run goes on where it stopped the next time. Run it at low priority:
#   nohup nice -n 19 scripts/fuzz.sh deep >build-fuzz/logs/deep.txt 2>&1 &
# table: prints the figures per target, summed over fuzz/runs.tsv, as the
#   README's table (the coverage is the latest run's, the rate inputs per CPU
#   second).
#
# FUZZ_RUNS=n runs n inputs per target instead of for a time.
# FUZZ_JOBS=n runs n fuzzing processes per target in parallel (their inputs
#   are not counted in fuzz/runs.tsv: libFuzzer reports them per worker).
# Work files stay in build-fuzz/: the current run's new inputs in corpus/<target>/
# (emptied once merged), logs in logs/, crash inputs in artifacts/<target>/.
# A crash input replays with:   build-fuzz/fuzz/<target> <input file>
# and becomes a regression test in tests/fuzz_regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."

deep_inputs=10000000
deep_cpu_seconds=7200
runs_file=fuzz/runs.tsv
runs_header=$'date\ttarget\tinputs\tcpu_s\twall_s\tcov\tft\tcorpus_entries\tcorpus_bytes\tresult'

# Figures per target summed over the runs file, as Markdown table rows:
# target, inputs, coverage of the latest run, corpus, CPU time and rate.
print_table() {
  [ -f "$runs_file" ] || { echo "no runs recorded in $runs_file" >&2; return 1; }
  # Every target has a seed folder; the ones without runs are listed too.
  local all
  all=$(cd fuzz/corpus && echo *)
  awk -F'\t' -v goal="$deep_inputs" -v budget="$deep_cpu_seconds" -v all="$all" '
    function group(n,   s, out) {
      s = sprintf("%d", n); out = ""
      while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
      return s out
    }
    function minutes(s) { return s >= 5400 ? sprintf("%.1f h", s / 3600) : s >= 120 ? sprintf("%d min", s / 60 + 0.5) : sprintf("%d s", s) }
    NR == 1 { next }
    {
      t = $2
      if (!(t in inputs)) order[++count] = t
      inputs[t] += $3; cpu[t] += $4; runs[t]++
      cov[t] = $6; ft[t] = $7; entries[t] = $8; bytes[t] = $9
      if ($10 != "ok" && $10 != "interrupted") faults[t]++
    }
    END {
      print "| Target | Inputs | Coverage (cov / ft) | Kept corpus | CPU time | Rate | Faults found |"
      print "|---|---|---|---|---|---|---|"
      n = split(all, every, " ")
      for (i = 1; i <= n; i++) if (!(every[i] in inputs)) order[++count] = every[i]
      for (i = 1; i <= count; i++) {
        t = order[i]
        if (!(t in inputs)) { printf "| `%s` | not yet run | | | | | |\n", t; continue }
        done = inputs[t] >= goal ? " (done)" : cpu[t] >= budget ? " (2 h of CPU reached first)" : " (below both limits)"
        printf "| `%s` | %s%s | %s / %s | %s inputs, %.0f KB | %s (%d run%s) | %s inputs/s | %s |\n",
          t, group(inputs[t]), done, cov[t], ft[t], entries[t], bytes[t] / 1024, minutes(cpu[t]), runs[t],
          runs[t] == 1 ? "" : "s", group(cpu[t] > 0 ? inputs[t] / cpu[t] : 0), faults[t] ? faults[t] " failed" : "none"
      }
    }' "$runs_file"
}

# Inputs and CPU seconds recorded so far for target $1.
recorded() {
  awk -F'\t' -v t="$1" 'NR > 1 && $2 == t { n += $3; s += $4 } END { printf "%d %d\n", n, s }' "$runs_file"
}

# CPU seconds (user + system) of the finished children of this shell, into
# $1. (times runs in this shell, not in a command substitution's subshell.)
children_cpu() {
  local file="$build/logs/times.txt"
  times >"$file"  # the second line: the children's, e.g. "1m2.500s 0m0.300s"
  printf -v "$1" '%s' "$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } printf "%d", s }' "$file")"
}

# Merges the run's new inputs with the kept ones into a minimised set: the
# seeds go in first so that only inputs adding coverage to them are kept.
merge_corpus() {
  local target=$1 corpus=$2 found=$3 merged="$build/merge/$1"
  rm -rf "$merged"
  mkdir -p "$merged" "$found"
  cp fuzz/corpus/"$target"/* "$merged"/
  "$build/fuzz/$target" -merge=1 -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    "$merged" "$found" "$corpus" >"$build/logs/$target.merge.txt" 2>&1 || return 1
  local seed
  for seed in fuzz/corpus/"$target"/*; do rm -f "$merged/${seed##*/}"; done
  rm -rf "$found"
  mv "$merged" "$found"
  find "$corpus" -type f -delete
}

# One run of target $1 with the limit options in the rest; returns 1 on a
# failure. Sets last_inputs.
run_once() {
  local target=$1
  shift
  local corpus="$build/corpus/$target" found="fuzz/found/$target"
  local artifacts="$build/artifacts/$target" log="$build/logs/$target.txt"
  mkdir -p "$corpus" "$found" "$artifacts" "$build/logs"
  fuzz_dict "$target"
  local parallel=()
  ((jobs > 1)) && parallel=(-jobs="$jobs" -workers="$jobs")
  echo "== $target: $* (from $(find "$found" -type f | wc -l) kept inputs)"
  local start=$SECONDS cpu_before cpu_after status=0 result=ok
  children_cpu cpu_before
  "$build/fuzz/$target" "$@" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${parallel[@]}" \
    "$corpus" "$found" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  children_cpu cpu_after
  local cpu=$((cpu_after - cpu_before)) wall=$((SECONDS - start))
  cp "$log" "$build/logs/$target.$(date -u +%Y%m%dT%H%M%SZ).txt"
  last_inputs=$(awk '/number_of_executed_units:/ {print $2}' "$log")
  # Without final figures (killed), the last progress line tells how far it got.
  [ -n "$last_inputs" ] || last_inputs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  last_inputs=${last_inputs:-0}
  local progress cov ft
  progress=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(grep -oE 'cov: [0-9]+' <<<"$progress" | cut -d' ' -f2 || true)
  ft=$(grep -oE 'ft: [0-9]+' <<<"$progress" | cut -d' ' -f2 || true)
  if ((status != 0)); then
    if ((status == 72)) || grep -q 'libFuzzer: run interrupted' "$log"; then
      result=interrupted
    else
      result=failed
      echo "   FAILED; log: $log"
      fuzz_failure "$log"
      echo "   inputs: $(ls "$artifacts")"
    fi
  fi
  if ! merge_corpus "$target" "$corpus" "$found"; then
    echo "   merging the corpus failed; log: $build/logs/$target.merge.txt" >&2
    result="$result,merge-failed"
  fi
  local entries bytes
  entries=$(find "$found" -type f | wc -l)
  bytes=$(find "$found" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  ((jobs > 1)) && last_inputs=0
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$target" "$last_inputs" \
    "$cpu" "$wall" "${cov:-?}" "${ft:-?}" "$entries" "$bytes" "$result" >>"$runs_file"
  echo "   $result: $last_inputs inputs, $cpu s CPU in $wall s, cov ${cov:-?} ft ${ft:-?}," \
       "kept corpus $entries entries ($bytes bytes) in $found"
  [ "$result" = ok ] || [ "$result" = interrupted ]
}

# The whole script is read before any of it runs (main is called on the last
# line), so that editing this file during a long run cannot change the run.
main() {
  if [ "${1:-}" = table ]; then
    print_table
    exit
  fi
  mode=time
  if [ "${1:-}" = deep ]; then
    mode=deep
    shift
  else
    seconds=${1:-60}
    shift || true
  fi
  targets=("$@")
  jobs=${FUZZ_JOBS:-1}
  source scripts/fuzz-build.sh
  ((${#targets[@]})) || targets=("${fuzz_targets[@]}")
  [ -f "$runs_file" ] || printf '%s\n' "$runs_header" >"$runs_file"

  # A signal ends the current fuzzing process (libFuzzer prints its figures and
  # exits); the run is still merged and recorded before the script stops.
  interrupted=0
  trap 'interrupted=1' INT TERM HUP

  failed=()
  for target in "${targets[@]}"; do
    ((interrupted)) && break
    if [ "$mode" = deep ]; then
      # In steps, so that the CPU budget holds even though libFuzzer limits wall time.
      while ((!interrupted)); do
        read -r done_inputs done_cpu < <(recorded "$target")
        left_inputs=$((deep_inputs - done_inputs))
        left_cpu=$((deep_cpu_seconds - done_cpu))
        if ((left_inputs <= 0 || left_cpu < 10)); then
          echo "== $target: $done_inputs inputs in $done_cpu s CPU recorded, done"
          break
        fi
        run_once "$target" -runs="$left_inputs" -max_total_time="$left_cpu" || { failed+=("$target"); break; }
      done
    else
      limit=(-max_total_time="$seconds")
      [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
      run_once "$target" "${limit[@]}" || failed+=("$target")
    fi
  done
  if ((${#failed[@]})); then
    echo "fuzzing FAILED: ${failed[*]}" >&2
    exit 1
  fi
  ((interrupted)) && exit 130
  exit 0
}

main "$@"
exit
