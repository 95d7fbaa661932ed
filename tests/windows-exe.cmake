# Checks of the built pimzu_l.exe itself, which need no Windows to run: what it
# imports, what it shows of itself, and that a publisher can sign it. Both the
# 64-bit suite and the 32-bit build run them.

# What the launcher needs on a user's machine: only DLLs every Windows has, only
# functions Windows 7 SP1 has, and no console (wine has DLLs of its own that
# would hide a missing one).
add_test(NAME pimzu_l.NeedsOnlyWhatWindows7HasAndNoConsole
         COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:pimzu_l> -DOBJDUMP=${CMAKE_OBJDUMP}
                 -DFUNCTIONS=${CMAKE_CURRENT_SOURCE_DIR}/windows7-imports.txt
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/ImportTable.cmake)

# The manifest, the version information and the icon, read back out of the exe
# as Windows reads them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME pimzu_l.ShowsThePublishersNameVersionAndIcon
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/exe-info
                 $<TARGET_FILE:pimzu_l> --product ${PIMZU_PRODUCT_NAME}
                 --company ${PIMZU_COMPANY_NAME} --version ${PIMZU_VERSION} --icon ${PIMZU_ICON})

add_test(NAME pimzu_l.ASignedCopyVerifies
         COMMAND ${PROJECT_SOURCE_DIR}/tests/SignedCopy.sh $<TARGET_FILE:pimzu_l>
                 ${CMAKE_CURRENT_BINARY_DIR}/signed-copy)
