#!/usr/bin/env bash
# Builds the fuzz targets with clang, coverage and the sanitizers, into
# $QOR_FUZZ_BUILD (default build-fuzz). Sourced by fuzz.sh and fuzz-smoke.sh,
# from the top of the tree; sets $build. QOR_FUZZ_NO_BUILD=1 uses the programs
# already built there as they are (e.g. for a long run queued behind another).
build=${QOR_FUZZ_BUILD:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

if [ -z "${QOR_FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_FUZZ=ON -DQOR_BUILD_GUI=OFF -DQOR_BUILD_TESTS=OFF -DQOR_SANITIZE=OFF \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$build" --target qor_fuzz_all -j"$(nproc)" >/dev/null
fi

# What the fuzz scripts share: the targets, the sanitizer settings, a target's
# dictionary option and the excerpt of a failed run's log.
fuzz_targets=(fuzz_receive fuzz_parse_hex_bytes fuzz_load_hex fuzz_trigger_level fuzz_log_file)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

fuzz_dict() {  # sets the array dict for target $1
  dict=()
  [ -f "fuzz/dict/$1.dict" ] && dict=(-dict="fuzz/dict/$1.dict")
  return 0
}

fuzz_failure() {  # prints what went wrong in log $1
  grep -E -A12 'fuzz invariant failed|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error' "$1" | head -40 ||
    tail -30 "$1"
}
