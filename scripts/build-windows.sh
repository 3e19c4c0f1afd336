#!/usr/bin/env bash
# Cross-builds the Windows programs (Release) with Debian's mingw-w64: the
# 32-bit build into build-windows/win32, the 64-bit one into build-windows/win64
# (the programs in bin/ of each), and checks that they need no DLL beyond
# Windows' own; then packages them (scripts/package-windows.sh: a zip and an
# installer per architecture). QOR_WINDOWS_TESTS=ON builds the tests too
# (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-lib.sh
bash scripts/deps.sh
jobs=$(nproc)
tests=${QOR_WINDOWS_TESTS:-OFF}

for arch in "${QOR_WIN_ARCHS[@]}"; do
  dir=build-windows/$arch
  start=$SECONDS
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$(qor_win_toolchain "$arch")" \
    -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS="$tests" >/dev/null
  cmake --build "$dir" -j"$jobs"
  shopt -s nullglob
  programs=("$dir"/bin/*.exe "$dir"/bin/*.dll)
  shopt -u nullglob
  if ((${#programs[@]})); then
    qor_win_check_imports "$arch" "${programs[@]}"
  fi
  echo "$arch: built in $((SECONDS - start)) s: ${programs[*]:-no programs yet}"
done

# The zips and the installers, in build-windows/.
bash scripts/package-windows.sh build-windows
