#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, runs and tests with.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-translations-l10n libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth xdotool procps openbox x11-utils x11-xkb-utils
  fonts-noto-cjk fonts-crosextra-carlito fonts-crosextra-caladea fonts-liberation fonts-dejavu-core
  umockdev gir1.2-umockdev-1.0 python3 python3-gi
  srecord
  # The Windows builds: mingw-w64 (the -posix compilers), Wine for their tests
  # (its 32-bit part for the 32-bit build) and NSIS for the installer, groff
  # and col for the manual pages as text in the packages.
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 nsis
  groff-base bsdextrautils
)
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
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
