# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (x86_64, -posix).
# Tests run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QOR_MINGW_TRIPLET x86_64-w64-mingw32)
set(QOR_MINGW_EXTRA_FLAGS "")
set(QOR_WINE_NAMES wine64 wine)
set(QOR_WINE_ON_PATH ON)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
