# The bridge's tests that need no simulated machine, built as Windows programs and run under wine
# (included by windows/windows.cmake): the same test files as the Linux build's, against the
# bridge's Windows build (vemo_mic_core) and Windows' own libraries. The cases that need Core
# Audio, DirectSound, SetupAPI or the virtual audio device stay with the Linux build.
set(bridge_tests ${CMAKE_CURRENT_LIST_DIR})
vemo_windows_path(bridge_child_program ${CMAKE_BINARY_DIR}/platform/conformance/conformance_child.exe)
string(REPLACE "\\" "\\\\" bridge_child_program "${bridge_child_program}")

# The settings reader on real files, the string and file utilities, the controller's small
# operations, the log tool, and the receiver over UDP on 127.0.0.1 (on ports the system picks).
vemo_windows_test(bridge_windows_unit_tests
  SOURCES
    ${bridge_tests}/receiver_test.cpp
    ${bridge_tests}/settings_utils_test.cpp
    ${PROJECT_SOURCE_DIR}/platform/conformance/support/windows_folder.cpp
  LIBS vemo_mic_core
  PREFIX bridge.)
target_include_directories(bridge_windows_unit_tests PRIVATE
  ${bridge_tests} ${PROJECT_SOURCE_DIR}/platform/conformance ${PROJECT_SOURCE_DIR}/tests/support)
# Its log tool makes its folder beside the program, which runs as the lane's unprivileged user
# (scripts/windows-lane) where root built it: the program lies in a folder of its own in which
# every user may make files and remove only their own, as in /tmp.
set(bridge_unit_dir ${CMAKE_BINARY_DIR}/bridge_unit_tests)
file(MAKE_DIRECTORY ${bridge_unit_dir})
if(NOT CMAKE_HOST_WIN32)
  execute_process(COMMAND chmod 1777 ${bridge_unit_dir})
endif()
set_target_properties(bridge_windows_unit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${bridge_unit_dir})

# The hidden window and the message loop that ends with SteamVR's server: it starts vrserver.exe
# (the conformance tests' child program under that name) in the lane's wine prefix, where every
# program sees it and another bridge would show its window, so it runs alone among the tests that
# start either (their lock).
vemo_windows_test(bridge_windows_loop_tests
  SOURCES
    ${bridge_tests}/window_loop_test.cpp
    ${PROJECT_SOURCE_DIR}/platform/conformance/support/windows_folder.cpp
  LIBS vemo_mic_core
  PREFIX bridge.
  PROPERTIES RESOURCE_LOCK vemo_mic_bridge)
target_include_directories(bridge_windows_loop_tests PRIVATE
  ${bridge_tests} ${PROJECT_SOURCE_DIR}/platform/conformance ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(bridge_windows_loop_tests PRIVATE CHILD_PROGRAM_PATH=L"${bridge_child_program}")
add_dependencies(bridge_windows_loop_tests conformance_child)

# The bridge's program itself (the lane's vemo_mic.exe), started as the driver starts it on a
# machine without audio devices: its log tool's files, and its end with SteamVR's server. Alone
# among the tests that start vrserver.exe or a bridge, as above.
vemo_windows_path(bridge_program ${VEMO_DRIVER_BIN_DIR}/vemo_mic.exe)
string(REPLACE "\\" "\\\\" bridge_program "${bridge_program}")
vemo_windows_test(bridge_windows_program_tests
  SOURCES
    ${PROJECT_SOURCE_DIR}/tests/e2e/bridge_program_test.cpp
    ${PROJECT_SOURCE_DIR}/platform/conformance/support/windows_folder.cpp
  PREFIX bridge.
  PROPERTIES RESOURCE_LOCK vemo_mic_bridge)
target_include_directories(bridge_windows_program_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/platform/conformance ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(bridge_windows_program_tests PRIVATE
  BRIDGE_PROGRAM_PATH=L"${bridge_program}" CHILD_PROGRAM_PATH=L"${bridge_child_program}")
add_dependencies(bridge_windows_program_tests vemo_mic conformance_child)
