# Shared part of the Windows cross toolchains: included by
# toolchain-mingw-i686.cmake and toolchain-mingw-x86_64.cmake after they set
# QOR_MINGW_TRIPLET, QOR_MINGW_EXTRA_FLAGS, QOR_WINE_NAMES and QOR_WINE_ON_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

# The -posix compilers: GCC 12's std::thread and std::mutex need them.
set(CMAKE_C_COMPILER ${QOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QOR_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wide-character Windows API; Windows 7 is the oldest system served (the
# library search flags of LoadLibraryExW need its update KB2533623, which every
# patched Windows 7 SP1 has).
set(qor_win_defs "-DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DNOMINMAX")
set(CMAKE_C_FLAGS_INIT "${qor_win_defs} ${QOR_MINGW_EXTRA_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${qor_win_defs} ${QOR_MINGW_EXTRA_FLAGS}")

# One file per program: no libstdc++, libgcc or winpthread DLL beside it.
set(qor_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${qor_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${qor_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${qor_static}")

# Test programs run under Wine.
find_program(QOR_WINE NAMES ${QOR_WINE_NAMES} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QOR_WINE AND QOR_WINE_ON_PATH)
  find_program(QOR_WINE NAMES ${QOR_WINE_NAMES})
endif()
if(QOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QOR_WINE})
endif()
