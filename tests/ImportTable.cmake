# cmake -DEXE=<pimzu_l.exe> -DOBJDUMP=<objdump> -DFUNCTIONS=<list file> -P ImportTable.cmake
# Fails unless EXE is a GUI-subsystem program whose imports are all DLLs that
# come with every Windows, and whose functions of those (the C runtime's aside)
# are all in FUNCTIONS: the ones known to be in Windows 7 SP1. A function newer
# than that must be looked up as the program runs, with a fallback. The DLLs
# are the system's known DLLs, which the loader takes from the system's folder
# whatever lies beside the exe, and Common Controls, which the manifest takes
# from the system's side-by-side store: any other DLL (WinHTTP, Secur32,
# CRYPT32) must be loaded from the system's folder as the program runs.
cmake_minimum_required(VERSION 3.25)
set(allowed ADVAPI32.DLL COMCTL32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL SHELL32.DLL USER32.DLL
    WS2_32.DLL)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}")
endif()
if(NOT dump MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "${EXE} is not a GUI-subsystem program: a console would open")
endif()
file(STRINGS ${FUNCTIONS} known REGEX "^[A-Za-z_]")
# One list element a line: what would split or join elements goes first.
string(REGEX REPLACE "[][;\\]" "," dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(dll "")
set(dlls "")
set(unknown "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll)
    string(TOUPPER "${dll}" dll)
    if(NOT dll IN_LIST allowed)
      message(FATAL_ERROR "${EXE} imports ${dll}, which not every Windows has")
    endif()
    list(APPEND dlls ${dll})
  elseif(line MATCHES "^\t[0-9a-f]+[\t ]+[0-9]+ +([A-Za-z_][A-Za-z0-9_@]*)$" AND dll
         AND NOT dll STREQUAL "MSVCRT.DLL")
    if(NOT CMAKE_MATCH_1 IN_LIST known)
      list(APPEND unknown "${dll}!${CMAKE_MATCH_1}")
    endif()
  elseif(line STREQUAL "")
    set(dll "")
  endif()
endforeach()
if(NOT dlls)
  message(FATAL_ERROR "no imports found in ${EXE}")
endif()
message(STATUS "imports ${dlls}")
if(unknown)
  list(JOIN unknown "\n  " unknown)
  message(FATAL_ERROR "${EXE} imports functions not known to be in Windows 7 SP1 (look each "
                      "up; if Windows 7 has it, add it to ${FUNCTIONS}):\n  ${unknown}")
endif()
