# The Windows suite, run under wine (the toolchain's emulator) in the session
# scripts/wine-session has started, on a display with a window manager.

# The tests' own fixtures call CryptoAPI and WinHTTP directly.
target_link_libraries(pimzu_test_support PUBLIC ws2_32 crypt32 winhttp)
# Under wine the Unix root is the drive Z:, which is how the tests name
# what the build made.
target_compile_definitions(pimzu_test_support PUBLIC
  PIMZU_RECORD_TARGET="Z:${CMAKE_CURRENT_BINARY_DIR}/record_target.exe"
  PIMZU_TLS_FRONT_DIR="Z:${PIMZU_TLS_FRONT_DIR}")
target_link_libraries(record_target PRIVATE shell32)
# A DLL planted beside the launcher under a system DLL's name.
add_library(planted_dll SHARED fixtures/planted_dll_win32.cpp)
set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME planted)

# The end-to-end tests' own launcher, its update server on a fixed loopback
# port (not the Linux suite's: both may run at once; the 32-bit build's
# launcher, tests/CMakeLists.txt, has it too).
set(PIMZU_E2E_PORT 18458)
pimzu_loopback_launcher(pimzu_l_e2e ${PIMZU_E2E_PORT} "pimzu-probe-ok"
                        UNWRITABLE_MARKER "unwritable-for-test")
pimzu_tls_e2e_launcher(18461)
# A copy of it signed as a publisher signs the exe, with a certificate made for
# the tests: a signed launcher must run as the unsigned one does.
set(PIMZU_E2E_SIGNED ${CMAKE_CURRENT_BINARY_DIR}/signed/pimzu_l.exe)
add_custom_command(
  OUTPUT ${PIMZU_E2E_SIGNED}
  COMMAND ${PROJECT_SOURCE_DIR}/tests/fixtures/make-signing-cert
          ${CMAKE_CURRENT_BINARY_DIR}/signed
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pimzu_l_e2e> ${PIMZU_E2E_SIGNED}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/sign-windows ${CMAKE_CURRENT_BINARY_DIR}/signed/cert.pem
          ${CMAKE_CURRENT_BINARY_DIR}/signed/key.pem ${PIMZU_E2E_SIGNED}
  DEPENDS pimzu_l_e2e
  VERBATIM)
add_custom_target(pimzu_l_e2e_signed ALL DEPENDS ${PIMZU_E2E_SIGNED})

# What the tests of the windows and of the launcher as a process add: the
# windows themselves, read and worked through the Win32 API.
add_library(pimzu_windows_test_support STATIC
  fixtures/BoxWatcher_win32.cpp
  fixtures/RunningCopy_win32.cpp
  fixtures/WinWindows_win32.cpp
)
target_link_libraries(pimzu_windows_test_support PUBLIC pimzu_test_support)
target_compile_definitions(pimzu_windows_test_support PUBLIC
  PIMZU_E2E_LAUNCHER="Z:$<TARGET_FILE:pimzu_l_e2e>"
  PIMZU_PLANTED_DLL="Z:$<TARGET_FILE:planted_dll>"
  PIMZU_E2E_SIGNED_LAUNCHER="Z:${PIMZU_E2E_SIGNED}"
  PIMZU_E2E_SECRET_KEY="Z:${pimzu_l_e2e_SECRET_KEY}"
  PIMZU_E2E_PORT=${PIMZU_E2E_PORT}
  PIMZU_E2E_TLS_LAUNCHER="Z:$<TARGET_FILE:pimzu_l_e2e_tls>"
  PIMZU_E2E_TLS_PROBE_PORT=${PIMZU_E2E_TLS_PROBE_PORT}
  PIMZU_E2E_TLS_UPDATE_PORT=${PIMZU_E2E_TLS_UPDATE_PORT})

# The tests of the proxy settings change the user's own setting, which every
# other test of the prefix reads too: they run alone.
set(PIMZU_TEST_PROPERTIES_ProxyChoiceTest RUN_SERIAL TRUE)

# PRE_TEST: nothing runs wine while the build runs; the list is read when ctest
# starts. The launcher's manifest goes into each test, so that the windows
# they show are the launcher's (Common Controls 6, aware of the DPI).
function(pimzu_test name)
  add_executable(${name} ${ARGN} ${CMAKE_BINARY_DIR}/generated/pimzu_l.rc)
  # The windows' objects directly: from an archive, nothing would pull in the
  # one that registers them.
  target_link_libraries(${name} PRIVATE pimzu_windows_test_support pimzu_gui_objects
                        GTest::gtest_main)
  add_dependencies(${name} record_target)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED tls_front ${PIMZU_TEST_PROPERTIES}
                                  ${PIMZU_TEST_PROPERTIES_${name}})
endfunction()

pimzu_test(FormDownFileUTest FormDownFileUTest.cpp)
pimzu_test(UpdateFileUTest UpdateFileUTest.cpp)
pimzu_test(pimzu_lTest pimzu_lTest.cpp)
pimzu_test(DownloadWindowTest DownloadWindowTest_win32.cpp)
pimzu_test(ProxyLoginTest ProxyLoginTest_win32.cpp)
pimzu_test(ElevationSystemTest ElevationTest_win32.cpp)

# The built launcher as a process: its server listens on the launcher's fixed port.
set(PIMZU_TEST_PROPERTIES RESOURCE_LOCK loopback_port_${PIMZU_E2E_PORT})
pimzu_test(LauncherProcessTest LauncherProcessTest_win32.cpp)
add_dependencies(LauncherProcessTest pimzu_l_e2e pimzu_l_e2e_signed pimzu_l_e2e_tls planted_dll)
unset(PIMZU_TEST_PROPERTIES)

include(windows-exe.cmake)
