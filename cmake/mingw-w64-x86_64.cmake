# Cross build for 64-bit Windows, the build the suite runs under wine.
set(PIMZU_WIN_TRIPLET x86_64-w64-mingw32)
set(PIMZU_WIN_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
