# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (i686, -posix).
# Tests run under Wine's 32-bit loader (Debian's wine32:i386).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QOR_MINGW_TRIPLET i686-w64-mingw32)
# A 64-bit time_t, so dates past 2038 work in the 32-bit programs too.
set(QOR_MINGW_EXTRA_FLAGS "-D__MINGW_USE_VC2005_COMPAT")
# /usr/lib/wine/wine is the 32-bit loader itself; /usr/bin/wine would quietly
# fall back to the 64-bit one when the 32-bit part is missing, and a 32-bit
# test program would then end with status 0 without running.
set(QOR_WINE_NAMES wine)
set(QOR_WINE_ON_PATH OFF)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
