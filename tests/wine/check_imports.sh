#!/usr/bin/env bash
# check_imports.sh ARCH BIN_DIR: every program and DLL of a Windows build
# (qor-datalogger.exe, qor-record.exe, qor-flash.exe and ControlCAN.dll at
# least) imports only Windows' own DLLs, as `objdump -p` lists them; and the
# programs carry the resources Windows reads (check_resources.py: manifests,
# version resources, the window's icon).
set -euo pipefail
arch=$1 bin=$2
source "$(dirname "$0")/../../scripts/windows-lib.sh"
for required in qor-datalogger.exe qor-record.exe qor-flash.exe ControlCAN.dll; do
  if [ ! -f "$bin/$required" ]; then
    echo "$bin/$required is missing" >&2
    exit 1
  fi
done
shopt -s nullglob
files=("$bin"/*.exe "$bin"/*.dll)
qor_win_check_imports "$arch" "${files[@]}"
echo "$arch: ${files[*]##*/}: Windows' own DLLs only"
version=$(sed -n 's/^project(QorDatalogger VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
python3 "$(dirname "$0")/check_resources.py" "$bin" "$version"
