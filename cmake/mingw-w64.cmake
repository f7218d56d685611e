# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Programs and tests link statically (libgcc, libstdc++, winpthread), so a
# bare .exe runs on Windows or under Wine without extra DLLs. With wine64
# installed, CTest runs the test programs under it, in a Wine prefix of the
# build's own or the caller's WINEPREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)

# The "posix" thread model: GCC 12's "win32" model has no std::thread or
# std::mutex.
find_program(mingw_cxx NAMES ${mingw_triplet}-g++-posix ${mingw_triplet}-g++ REQUIRED)
find_program(mingw_cc NAMES ${mingw_triplet}-gcc-posix ${mingw_triplet}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${mingw_cxx})
set(CMAKE_C_COMPILER ${mingw_cc})
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package puts its loader outside PATH.
find_program(wine64_program NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT wine64_program)
  find_program(wine64_program NAMES wine64 wine)
endif()
if(wine64_program)
  # CTest runs each test program under Wine, quietly. The Wine prefix is the
  # caller's WINEPREFIX when set (scripts/windows-test.sh makes a temporary
  # one), else one of the build's own, created on first use.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /bin/sh -c
      "WINEPREFIX=\"\${WINEPREFIX:-${CMAKE_BINARY_DIR}/wineprefix}\" WINEDEBUG=\"\${WINEDEBUG:--all}\" exec ${wine64_program} \"$@\""
      wine)
endif()
