# Cross build for 32-bit Windows, which runs on every Windows (32-bit Windows 7 and 10 among
# them); its exe is checked by its own tests, and run by the 64-bit suite's process tests
# where scripts/wine32 can run it.
set(PIMZU_WIN_TRIPLET i686-w64-mingw32)
set(PIMZU_WIN_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
