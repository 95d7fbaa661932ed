# What the cross builds for Windows share, with Debian's mingw-w64; included by
# mingw-w64-x86_64.cmake and mingw-w64-i686.cmake, which name the triplet. The tests
# run under wine, which runs only 64-bit programs on this machine.
# Configure with -DCMAKE_TOOLCHAIN_FILE=<one of those> -DWIN_DEPS_PREFIX=<prefix printed
# by scripts/windows-deps for that triplet>.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PIMZU_WIN_PROCESSOR})

# The -posix compilers by name: the plain names are alternatives that may point to the
# win32-threads variant, which has no std::thread.
set(CMAKE_C_COMPILER ${PIMZU_WIN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PIMZU_WIN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PIMZU_WIN_TRIPLET}-windres)

# Same default as scripts/windows-deps, so both agree when nothing is passed.
if(NOT WIN_DEPS_PREFIX)
  if(DEFINED ENV{PIMZU_WIN_DEPS} AND NOT "$ENV{PIMZU_WIN_DEPS}" STREQUAL "")
    set(_pimzu_deps "$ENV{PIMZU_WIN_DEPS}/${PIMZU_WIN_TRIPLET}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_pimzu_deps "$ENV{XDG_CACHE_HOME}/pimzu_l/win-deps/${PIMZU_WIN_TRIPLET}")
  else()
    set(_pimzu_deps "$ENV{HOME}/.cache/pimzu_l/win-deps/${PIMZU_WIN_TRIPLET}")
  endif()
  set(WIN_DEPS_PREFIX "${_pimzu_deps}" CACHE PATH
      "Prefix holding the static Windows builds of libsodium, PCRE2 and GoogleTest")
endif()
if(NOT IS_DIRECTORY "${WIN_DEPS_PREFIX}")
  message(FATAL_ERROR "WIN_DEPS_PREFIX '${WIN_DEPS_PREFIX}' does not exist: "
                      "run scripts/windows-deps and pass the prefix it prints")
endif()

# The prefix must be a root, not only in CMAKE_PREFIX_PATH: prefix paths get re-rooted
# under the roots, and GTestConfig would not be found.
set(CMAKE_FIND_ROOT_PATH /usr/${PIMZU_WIN_TRIPLET} "${WIN_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static the exe needs libstdc++-6, libgcc_s_seh-1 (x86: libgcc_s_dw2-1) and
# libwinpthread-1 DLLs, which neither Windows nor wine has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# FindZLIB would pick libz.dll.a, and the exe would import zlib1.dll; wine ships one
# of its own, so only real Windows would notice.
if(NOT DEFINED ZLIB_USE_STATIC_LIBS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
# Makes PCRE2::8BIT carry PCRE2_STATIC; without it calls go to __imp_pcre2_*.
if(NOT DEFINED PCRE2_USE_STATIC_LIBS)
  set(PCRE2_USE_STATIC_LIBS ON)
endif()

# Wine run by ctest and gtest_discover_tests. WINEPREFIX is always set, since a wine run
# without one creates and uses a prefix in $HOME. The Unix locale decides wine's code page
# and how non-ASCII argv and file names convert; LC_ALL is dropped so that it cannot
# override LANG. This machine's kernel runs no 32-bit code, so a 32-bit build gets no
# emulator: its tests are the checks of the built files alone, and its launcher runs
# under scripts/wine32, started by scripts/test.
set(PIMZU_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
    "Wine prefix used to run the Windows test programs")
set(PIMZU_LOCPATH "${WIN_DEPS_PREFIX}/locale" CACHE PATH
    "Folder holding the generated zh_CN.UTF-8 locale (LOCPATH for wine)")
get_filename_component(_pimzu_wineprefix "${PIMZU_WINEPREFIX}" ABSOLUTE
                       BASE_DIR "${CMAKE_BINARY_DIR}")
get_filename_component(_pimzu_locpath "${PIMZU_LOCPATH}" ABSOLUTE
                       BASE_DIR "${CMAKE_BINARY_DIR}")
if(PIMZU_WIN_PROCESSOR STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env -u LC_ALL WINEDEBUG=-all "WINEPREFIX=${_pimzu_wineprefix}"
      LANG=zh_CN.UTF-8 "LOCPATH=${_pimzu_locpath}" /usr/lib/wine/wine64)
endif()

# try_compile projects read this file again; give them the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     WIN_DEPS_PREFIX PIMZU_WINEPREFIX PIMZU_LOCPATH PIMZU_WIN_TRIPLET PIMZU_WIN_PROCESSOR)

# Missing wine or locale only shows up as odd test failures later, so say it once here.
get_property(_pimzu_warned GLOBAL PROPERTY PIMZU_TOOLCHAIN_WARNED)
if(NOT _pimzu_warned AND CMAKE_CROSSCOMPILING_EMULATOR)
  set_property(GLOBAL PROPERTY PIMZU_TOOLCHAIN_WARNED TRUE)
  if(NOT EXISTS /usr/lib/wine/wine64)
    message(WARNING "/usr/lib/wine/wine64 is missing: Windows tests cannot run "
                    "(scripts/windows-deps installs wine64)")
  endif()
  if(NOT IS_DIRECTORY "${_pimzu_locpath}/zh_CN.UTF-8")
    message(WARNING "No zh_CN.UTF-8 locale in '${_pimzu_locpath}': wine would run with "
                    "code page 1252 and break non-ASCII paths")
  endif()
endif()
