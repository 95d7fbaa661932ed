# The Windows suite: every test that needs no window, run under wine (the
# toolchain's emulator) in the session scripts/wine-session has started.

target_link_libraries(pimzu_test_support PUBLIC ws2_32)
# Under wine the Unix root is the drive Z:, which is how the tests name
# what the build made.
target_compile_definitions(pimzu_test_support PUBLIC
  PIMZU_RECORD_TARGET="Z:${CMAKE_CURRENT_BINARY_DIR}/record_target.exe")

# PRE_TEST: nothing runs wine while the build runs; the list is read when ctest starts.
function(pimzu_test name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE pimzu_test_support pimzu_gui_objects GTest::gtest_main)
  add_dependencies(${name} record_target)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()

foreach(name IN LISTS PIMZU_SHARED_TESTS)
  pimzu_test(${name} ${name}.cpp)
endforeach()
foreach(name IN LISTS PIMZU_SYSTEM_TESTS)
  pimzu_test(${name} ${name}_win32.cpp)
endforeach()

# What the launcher needs on a user's machine: only DLLs every Windows has,
# and no console (wine has DLLs of its own that would hide a missing one).
add_test(NAME pimzu_l.NeedsOnlySystemDllsAndNoConsole
         COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:pimzu_l>
                 -DOBJDUMP=${CMAKE_OBJDUMP} -P ${CMAKE_CURRENT_SOURCE_DIR}/ImportTable.cmake)
target_link_libraries(record_target PRIVATE shell32)
