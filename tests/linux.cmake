# The Linux suite: every test, the windows (Qt) among them.

# A flush that never ends, preloaded into the launcher by a fault test.
add_library(stuck_fsync SHARED fixtures/stuck_fsync.cpp)
# A flush during which the end is asked for.
add_library(end_at_fsync SHARED fixtures/end_at_fsync.cpp)
target_link_libraries(end_at_fsync PRIVATE ${CMAKE_DL_LIBS})

# The end-to-end tests' own launcher, its update server on a fixed loopback port.
set(PIMZU_E2E_PORT 18457)
pimzu_loopback_launcher(pimzu_l_e2e ${PIMZU_E2E_PORT} "pimzu-probe-ok")
pimzu_tls_e2e_launcher(18459)
# The same, looking for its windows' module beside itself only.
pimzu_loopback_launcher(pimzu_l_e2e_alone ${PIMZU_E2E_PORT} "pimzu-probe-ok" GUI_BESIDE_ONLY
                        KEY_OF pimzu_l_e2e)

# What the tests of the windows and of the launcher as a process add.
add_library(pimzu_linux_test_support STATIC
  fixtures/BoxWatcher_qt.cpp
  fixtures/LauncherProcess.cpp
)
target_link_libraries(pimzu_linux_test_support PUBLIC pimzu_test_support Qt6::Widgets)
target_compile_definitions(pimzu_linux_test_support PUBLIC
  PIMZU_RECORD_TARGET="$<TARGET_FILE:record_target>"
  PIMZU_E2E_LAUNCHER="$<TARGET_FILE:pimzu_l_e2e>"
  PIMZU_E2E_ALONE_LAUNCHER="$<TARGET_FILE:pimzu_l_e2e_alone>"
  PIMZU_GUI_MODULE="$<TARGET_FILE:pimzu_l_gui>"
  PIMZU_E2E_SECRET_KEY="${pimzu_l_e2e_SECRET_KEY}"
  PIMZU_E2E_PORT=${PIMZU_E2E_PORT}
  PIMZU_E2E_TLS_LAUNCHER="$<TARGET_FILE:pimzu_l_e2e_tls>"
  PIMZU_E2E_TLS_PROBE_PORT=${PIMZU_E2E_TLS_PROBE_PORT}
  PIMZU_E2E_TLS_UPDATE_PORT=${PIMZU_E2E_TLS_UPDATE_PORT}
  PIMZU_STUCK_FSYNC="$<TARGET_FILE:stuck_fsync>"
  PIMZU_END_AT_FSYNC="$<TARGET_FILE:end_at_fsync>")
target_compile_definitions(pimzu_test_support PUBLIC PIMZU_TLS_FRONT_DIR="${PIMZU_TLS_FRONT_DIR}")

# Each test links the windows in, rather than loading them as the launcher does.
# Without a Qt application object the program's own event loop serves it.
function(pimzu_test name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE pimzu_linux_test_support pimzu_gui_objects
                        GTest::gtest_main)
  add_dependencies(${name} record_target pimzu_l_e2e)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120
                                  FIXTURES_REQUIRED tls_front)
endfunction()

# Tests that run Qt's event loop get a QApplication from QtMain; Qt's loop
# then serves what the program makes, as it does once a window is up.
function(pimzu_qt_test name)
  add_executable(${name} ${name}.cpp ${ARGN} fixtures/QtMain.cpp)
  target_link_libraries(${name} PRIVATE pimzu_linux_test_support pimzu_gui_objects)
  add_dependencies(${name} record_target pimzu_l_e2e)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120
                                  FIXTURES_REQUIRED tls_front)
endfunction()

pimzu_qt_test(FormDownFileUTest)
pimzu_qt_test(UpdateFileUTest UpdateFileUTest_posix.cpp)
pimzu_qt_test(pimzu_lTest)

# The built launcher as a process: its server listens on the launcher's fixed port.
add_executable(LauncherProcessTest LauncherProcessTest_posix.cpp)
add_executable(FaultTest FaultTest.cpp)
foreach(name IN ITEMS LauncherProcessTest FaultTest)
  target_link_libraries(${name} PRIVATE pimzu_linux_test_support GTest::gtest_main)
  add_dependencies(${name} record_target pimzu_l_e2e pimzu_l_e2e_alone pimzu_l_e2e_tls stuck_fsync
                   end_at_fsync)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 120 RESOURCE_LOCK loopback_port_${PIMZU_E2E_PORT}
                                  FIXTURES_REQUIRED tls_front)
endforeach()

# The shipped launcher looks for its windows' module only beside itself and
# under ../lib/pimzu_l/, never in the build tree it came from.
add_test(NAME pimzu_l.LooksForItsWindowsOnlyRelativeToItself
         COMMAND ${CMAKE_COMMAND} -DLAUNCHER=$<TARGET_FILE:pimzu_l> -DMODULE=pimzu_l_gui.so
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/ModulePlaces.cmake)
