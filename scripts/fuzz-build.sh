#!/usr/bin/env bash
# Builds the fuzz targets with clang, coverage and the sanitizers, into
# $QOR_FUZZ_BUILD (default build-fuzz). Sourced by fuzz.sh and fuzz-smoke.sh,
# from the top of the tree; sets $build.
build=${QOR_FUZZ_BUILD:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOR_FUZZ=ON -DQOR_BUILD_GUI=OFF -DQOR_BUILD_TESTS=OFF -DQOR_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --target qor_fuzz_all -j"$(nproc)" >/dev/null
