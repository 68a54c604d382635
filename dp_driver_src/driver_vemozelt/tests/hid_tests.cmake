# Tests of the HID link, the tracking decode, the haptic report and the production driver.

add_executable(driver_hid_unit_tests tracking_decode_test.cpp)
target_link_libraries(driver_hid_unit_tests PRIVATE driver_vemozelt_core GTest::gtest_main vemo_test_support)
gtest_discover_tests(driver_hid_unit_tests)

# The production driver (system hidapi, hidraw) in the host, with no headset on the machine.
add_executable(driver_hidraw_tests hidraw_driver_test.cpp)
target_link_libraries(driver_hidraw_tests PRIVATE vrhost vemo_test_support GTest::gtest_main)
target_compile_definitions(driver_hidraw_tests PRIVATE
  HIDRAW_DRIVER_LIBRARY_PATH="$<TARGET_FILE:driver_vemozelt_hidraw>")
add_dependencies(driver_hidraw_tests driver_vemozelt_hidraw)
gtest_discover_tests(driver_hidraw_tests PROPERTIES RESOURCE_LOCK vemo_mic_bridge)

# What one report costs: decode, dispatch and the host's pose update; the dump's log lines.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(driver_hid_benchmark hid_benchmark.cpp)
  target_link_libraries(driver_hid_benchmark PRIVATE driver_vemozelt_core vrhost benchmark::benchmark)
endif()

# Since the watchdog really starts vemo_mic.exe, a test that looks for that name on the
# whole machine must not run beside tests that start the driver (and with it a bridge):
# those hold the bridge's lock or the heartbeat port's, so it takes both.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/bridge_lock.cmake [=[
foreach(test IN LISTS driver_helpers_tests_TESTS driver_provider_tests_TESTS)
  if(test MATCHES "^IsProcessRunning\\.")
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "vemo_mic_bridge;udp_29722")
  elseif(test MATCHES "^ProviderTest\\.")
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK vemo_mic_bridge)
  endif()
endforeach()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/bridge_lock.cmake)
