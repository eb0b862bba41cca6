# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, for
# std::thread and C++20), every program linked statically so a station copies
# one .exe and nothing beside it. scripts/windows sets up the libraries under
# TOVRANK_MINGW_PREFIX and the Wine prefix the tests run in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT TOVRANK_MINGW_PREFIX)
  if(DEFINED ENV{TOVRANK_MINGW_PREFIX})
    set(TOVRANK_MINGW_PREFIX $ENV{TOVRANK_MINGW_PREFIX})
  else()
    set(TOVRANK_MINGW_PREFIX $ENV{HOME}/.cache/tovrank/mingw-w64)
  endif()
endif()
set(TOVRANK_MINGW_PREFIX ${TOVRANK_MINGW_PREFIX} CACHE PATH "minizip and GoogleTest built for mingw")

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${TOVRANK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static zlib, not its import library libz.dll.a.
set(ZLIB_LIBRARY /usr/${triple}/lib/libz.a)
# minizip.pc of the prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${TOVRANK_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under Wine, headless, in the project's own prefix.
if(NOT TOVRANK_WINEPREFIX)
  if(DEFINED ENV{TOVRANK_WINEPREFIX})
    set(TOVRANK_WINEPREFIX $ENV{TOVRANK_WINEPREFIX})
  else()
    set(TOVRANK_WINEPREFIX $ENV{HOME}/.cache/tovrank/wine)
  endif()
endif()
set(TOVRANK_WINEPREFIX ${TOVRANK_WINEPREFIX} CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR env TOVRANK_WINEPREFIX=${TOVRANK_WINEPREFIX}
    ${CMAKE_CURRENT_LIST_DIR}/wine-run)
