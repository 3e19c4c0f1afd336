# Shared by build-windows.sh and test-windows.sh (sourced, not run): the two
# Windows builds and the check that programs need only Windows' own DLLs.

QOR_WIN_ARCHS=(win32 win64)

# Wine's own loaders (Debian's wine64 and wine32:i386). /usr/bin/wine is a
# wrapper that takes the 32-bit one whenever it is installed, so everything
# 64-bit is run through the 64-bit loader by its path.
QOR_WINE64_LOADER=${QOR_WINE64_LOADER:-/usr/lib/wine/wine64}
QOR_WINE32_LOADER=${QOR_WINE32_LOADER:-/usr/lib/wine/wine}

# qor_wine32_runs: succeeds when Wine's 32-bit loader runs on this machine.
# Some kernels are built without 32-bit emulation, so this runs the loader
# rather than asking which packages are installed; otherwise it sets
# QOR_WINE32_WHY to the reason.
qor_wine32_runs() {
  local out
  QOR_WINE32_WHY=""
  if [ ! -e "$QOR_WINE32_LOADER" ]; then
    QOR_WINE32_WHY="Wine's 32-bit loader $QOR_WINE32_LOADER is not installed"
    return 1
  fi
  out=$("$QOR_WINE32_LOADER" --version 2>&1 </dev/null) && return 0
  local status=$?
  # The shell's own words are "FILE: cannot execute binary file: REASON".
  out=${out%%$'\n'*}
  QOR_WINE32_WHY="Wine's 32-bit loader $QOR_WINE32_LOADER does not run on this machine (${out:+${out##*: }, }exit status $status)"
  return 1
}

# qor_win_toolchain ARCH: the CMake toolchain file of win32 or win64.
qor_win_toolchain() {
  case "$1" in
    win32) echo cmake/toolchain-mingw-i686.cmake ;;
    win64) echo cmake/toolchain-mingw-x86_64.cmake ;;
    *) echo "unknown Windows build: $1" >&2; return 1 ;;
  esac
}

qor_win_objdump() {
  case "$1" in
    win32) echo i686-w64-mingw32-objdump ;;
    win64) echo x86_64-w64-mingw32-objdump ;;
    *) echo "unknown Windows build: $1" >&2; return 1 ;;
  esac
}

# The DLLs a program of ours may import: parts of Windows itself (msvcrt.dll is
# the C runtime every Windows has). No libstdc++, libgcc or winpthread DLL.
QOR_WIN_SYSTEM_DLLS=(
  kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll shlwapi.dll
  comdlg32.dll comctl32.dll ole32.dll oleaut32.dll uxtheme.dll imm32.dll
  setupapi.dll cfgmgr32.dll winmm.dll version.dll windowscodecs.dll msvcrt.dll
)

# qor_win_dll_imports ARCH FILE: the DLLs FILE imports, one per line.
qor_win_dll_imports() {
  "$(qor_win_objdump "$1")" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

# qor_win_check_imports ARCH FILE...: fails (and says which) when a file
# imports a DLL that is not Windows' own, or is no Windows program at all.
qor_win_check_imports() {
  local arch=$1 file dll allowed ok=0
  shift
  for file in "$@"; do
    local imports
    if ! imports=$(qor_win_dll_imports "$arch" "$file") || [ -z "$imports" ]; then
      echo "$file: no DLL imports found (not a Windows program?)" >&2
      ok=1
      continue
    fi
    while read -r dll; do
      allowed=no
      for a in "${QOR_WIN_SYSTEM_DLLS[@]}"; do
        [ "${dll,,}" = "$a" ] && allowed=yes
      done
      if [ "$allowed" = no ]; then
        echo "$file imports $dll, which is not part of Windows" >&2
        ok=1
      fi
    done <<<"$imports"
  done
  return $ok
}
