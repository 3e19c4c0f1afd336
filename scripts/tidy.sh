#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the toolkit-free code: every
# C and C++ source of the folders below that the build compiles, and their
# headers. Takes the compile commands of a configured build (by default
# build/, configured by scripts/test.sh). Fails on any warning.
#
#   bash scripts/tidy.sh [BUILD_DIR]
#
# A source added to one of these folders is checked without a change here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
jobs=${QOR_TIDY_JOBS:-$(nproc)}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

# The subsystems, the window's toolkit-free logic and the tools, each with its
# subfolders; platform/'s interfaces (the files of platform/ itself) and their
# POSIX bodies. platform/qt, platform/qtcore and platform/win32 are toolkit
# and Windows code, left out.
folders=(link units chart recording firmware can gauge_model app/core tools platform/posix)
flat_folders=(platform)

db=$build/compile_commands.json
if [ ! -f "$db" ]; then
  echo "tidy.sh: $db is missing: configure the build first (cmake -S . -B $build)" >&2
  exit 2
fi

select_sources='
import json, os, sys
db, root, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
folders, flat = sys.argv[4:4 + n], sys.argv[4 + n:]
found = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if os.path.dirname(rel) in flat or any(rel.startswith(f + "/") for f in folders):
        found.add(rel)
for rel in sorted(found):
    print(rel)
'
mapfile -t sources < <(python3 -c "$select_sources" "$db" "$root" "${#folders[@]}" "${folders[@]}" "${flat_folders[@]}")
if ((${#sources[@]} == 0)); then
  echo "tidy.sh: no sources of ${folders[*]} ${flat_folders[*]} in $db" >&2
  exit 2
fi

# The headers of the same folders.
alternatives=()
for f in "${folders[@]}"; do alternatives+=("$f/.*"); done
for f in "${flat_folders[@]}"; do alternatives+=("$f/[^/]*"); done
header_filter="^$root/($(IFS='|'; echo "${alternatives[*]}"))\\.h\$"

start=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$jobs" "$tidy" -p "$build" --quiet --header-filter="$header_filter" >"$log" 2>&1 ||
  status=$?
# clang-tidy counts the warnings it hid (system headers, other folders) in
# "N warnings generated."; the rest of its output is what it found here.
grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' "$log" || true
if ((status != 0)) || grep -q -E ': (warning|error):' "$log"; then
  echo "tidy.sh: clang-tidy found problems in ${#sources[@]} sources ($((SECONDS - start)) s)" >&2
  exit 1
fi
echo "tidy.sh: ${#sources[@]} sources clean ($((SECONDS - start)) s, $jobs jobs)"
