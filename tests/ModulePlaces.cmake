# cmake -DLAUNCHER=<pimzu_l> -DMODULE=pimzu_l_gui.so -P ModulePlaces.cmake
# Fails when the launcher names an absolute place to load its windows' module
# from: on a user's machine whoever may create that path (a build folder under
# /tmp, say) would run code in the updater. Only places relative to the
# launcher's own folder may be named.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${LAUNCHER} places REGEX "${MODULE}")
if(NOT places)
  message(FATAL_ERROR "${LAUNCHER} names no place of ${MODULE} at all")
endif()
foreach(place IN LISTS places)
  if(place MATCHES "/.*${MODULE}" AND NOT place MATCHES "^\\.\\./")
    message(FATAL_ERROR "${LAUNCHER} looks for its windows at ${place}")
  endif()
  message(STATUS "names ${place}")
endforeach()
