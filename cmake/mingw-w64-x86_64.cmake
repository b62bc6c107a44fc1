# Cross-builds the 64-bit Windows module with mingw-w64 and runs the tests
# under Wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BLOBDEPOT_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: its libstdc++ has std::thread and std::mutex, which
# GoogleTest and the tests need. Everything is linked statically, winpthread
# included, so no DLL of the compiler's comes along.
find_program(CMAKE_C_COMPILER NAMES ${BLOBDEPOT_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BLOBDEPOT_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${BLOBDEPOT_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${BLOBDEPOT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs carry their runtime with them, so Wine needs no search path
# into the cross compiler's folders.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine in a prefix of the build's own, quiet, and without the offer to
# install Mono or Gecko on its first start.
find_program(BLOBDEPOT_WINE NAMES wine wine64)
if(BLOBDEPOT_WINE)
  set(BLOBDEPOT_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env
      WINEPREFIX=${BLOBDEPOT_WINEPREFIX}
      WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml=
      ${BLOBDEPOT_WINE})
endif()
