#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, runs and tests with.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-translations-l10n libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  # clang-tidy (14) over the toolkit-free code, by scripts/tidy.sh.
  clang-tidy
  xvfb xauth xdotool procps openbox x11-utils x11-xkb-utils
  fonts-noto-cjk fonts-crosextra-carlito fonts-crosextra-caladea fonts-liberation fonts-dejavu-core
  umockdev gir1.2-umockdev-1.0 python3 python3-gi
  srecord
  # qor-record's broker: libmosquitto (the reference MQTT client); the tests
  # start their own mosquitto broker, read it with mosquitto-clients, make TLS
  # certificates with openssl, and check the service files with systemd-analyze
  # (systemd) and udevadm (udev).
  libmosquitto-dev mosquitto mosquitto-clients openssl systemd udev
  # The Windows builds: mingw-w64 (the -posix compilers), Wine for their tests
  # (its 32-bit part for the 32-bit build) and NSIS for the installer, groff
  # and col for the manual pages as text in the packages. wine32:i386 is
  # added below where this machine runs 32-bit programs.
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 nsis
  groff-base bsdextrautils
)

# Some kernels are built without 32-bit emulation: there wine32 could not run
# and is not installed (the 32-bit Windows programs are still built, their
# tests are skipped). Decided by running a tiny 32-bit x86 program that exits
# with status 42.
runs_32bit_programs() {
  local probe status
  probe=$(mktemp)
  printf '\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$probe"
  chmod +x "$probe"
  status=0
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ]
}
if [ "$(uname -m)" = x86_64 ] && runs_32bit_programs; then
  packages+=(wine32:i386)
elif ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  echo "deps.sh: this machine does not run 32-bit programs; wine32 is not installed (the 32-bit Windows programs are built, their tests skipped)" >&2
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # wine32:i386 needs the i386 architecture beside amd64. apt then brings the
  # amd64 halves of shared libraries (libc6, zlib1g, ...) to the same current
  # version as their i386 halves, so the system stays consistent.
  if [[ " ${missing[*]} " == *" wine32:i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
