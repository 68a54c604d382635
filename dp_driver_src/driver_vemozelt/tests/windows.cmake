# The driver's own tests that need no simulated machine, built as Windows programs and run under
# wine in the Windows lane (included by windows/windows.cmake). Each source is the same file the
# Linux build runs against our layers (CMakeLists.txt and the *_tests.cmake files here).
set(driver_tests_dir ${CMAKE_CURRENT_LIST_DIR})

# The portable test support (tests/portable), its Windows half.
if(NOT TARGET vemo_portable_test_support)
  include(${PROJECT_SOURCE_DIR}/tests/portable/sources.cmake)
  add_library(vemo_portable_test_support STATIC
    ${VEMO_PORTABLE_TEST_SUPPORT_SOURCES} ${VEMO_PORTABLE_TEST_SUPPORT_WINDOWS_SOURCES})
  target_include_directories(vemo_portable_test_support PUBLIC ${VEMO_PORTABLE_TEST_SUPPORT_INCLUDES})
  target_link_libraries(vemo_portable_test_support PUBLIC ws2_32 GTest::gtest)
endif()

# The programs the tests copy and start or load, by their Windows paths: the conformance tests'
# child program, and a library that names its own module through the helper unit.
add_library(module_probe MODULE ${driver_tests_dir}/module_probe.cpp)
target_link_libraries(module_probe PRIVATE vemo_helpers)
set_target_properties(module_probe PROPERTIES PREFIX "" SUFFIX ".dll"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/driver_tests)
vemo_windows_path(module_probe_path ${CMAKE_BINARY_DIR}/driver_tests/module_probe.dll)
get_target_property(child_dir conformance_child BINARY_DIR)
vemo_windows_path(child_program_path ${child_dir}/conformance_child.exe)
string(REPLACE "\\" "\\\\" module_probe_path "${module_probe_path}")
string(REPLACE "\\" "\\\\" child_program_path "${child_program_path}")

# The helper unit (erasing, conversions, the process check with real processes, the module
# path) and the settings record from real WyxPlugin.ini files.
vemo_windows_test(driver_helpers_windows_tests
  SOURCES
    ${driver_tests_dir}/driver_log_test.cpp
    ${driver_tests_dir}/helpers_test.cpp
    ${driver_tests_dir}/plugin_settings_test.cpp
  LIBS driver_vemozelt_core vemo_portable_test_support)
target_compile_definitions(driver_helpers_windows_tests PRIVATE
  MODULE_PROBE_PATH=L"${module_probe_path}"
  CHILD_PROGRAM_PATH=L"${child_program_path}")
add_dependencies(driver_helpers_windows_tests module_probe conformance_child)

# The SteamVR settings fix on real files. Its cases write the logon user's SteamVR paths file,
# which every test program of the lane's one wine prefix shares (and which they put back as it
# was): they never run beside each other.
vemo_windows_test(driver_settings_fix_windows_tests
  SOURCES ${driver_tests_dir}/settings_fix_test.cpp
  LIBS driver_vemozelt_core vemo_portable_test_support
  PROPERTIES RESOURCE_LOCK steamvr_user_paths_file)
target_include_directories(driver_settings_fix_windows_tests PRIVATE ${driver_tests_dir})

# The HID report decode, the reader's handling of each read with a stand-in for SteamVR (whole
# reports dumped and dispatched, devices added, poses, input, the IPD, the lens table) and the
# lens model.
vemo_windows_test(driver_hid_windows_tests
  SOURCES
    ${driver_tests_dir}/tracking_decode_test.cpp
    ${driver_tests_dir}/hid_dispatch_test.cpp
    ${driver_tests_dir}/lens_model_test.cpp
  LIBS driver_vemozelt_core)
target_include_directories(driver_hid_windows_tests PRIVATE ${driver_tests_dir})

# The heartbeat listener on UDP 29722, the RTP sender and the ring, met by headsets of the
# test's own on 127.0.0.x. Under wine the sockets are the host's (there is no network of the
# test's own): the cases that bind the fixed port never run beside each other.
vemo_windows_test(pc_sound_stream_windows_tests
  SOURCES
    ${driver_tests_dir}/heartbeat_listener_test.cpp
    ${driver_tests_dir}/rtp_sender_test.cpp
  LIBS driver_vemozelt_core vemo_portable_test_support
  PROPERTIES RESOURCE_LOCK udp_29722)
target_include_directories(pc_sound_stream_windows_tests PRIVATE ${driver_tests_dir})
