# Tests of the HID link, the tracking decode, the haptic report and the production driver.

# The decode, and the reader's handling of each read with a stand-in for SteamVR (both also built
# as a Windows program: windows.cmake).
add_executable(driver_hid_unit_tests tracking_decode_test.cpp hid_dispatch_test.cpp)
target_link_libraries(driver_hid_unit_tests PRIVATE driver_vemozelt_core GTest::gtest_main vemo_test_support)
gtest_discover_tests(driver_hid_unit_tests)

# The driver in-process on the simulated headset's USB road. Activating the HMD starts the
# PC sound, whose listener binds UDP 29722: these cases take that port's lock, and run in a
# network of their own.
add_executable(driver_hid_road_tests hid_road_test.cpp)
target_link_libraries(driver_hid_road_tests PRIVATE
  driver_vemozelt_core vrhost sim_headset_usb vemo_test_support vemo_private_network GTest::gtest_main)
gtest_discover_tests(driver_hid_road_tests PROPERTIES RESOURCE_LOCK udp_29722)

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

# What the process check costs at the machine's process count (the watchdog's every 10 ms).
# Registered only as a short smoke run; run the program itself for the figures.
if(benchmark_FOUND)
  add_executable(process_check_benchmark process_check_benchmark.cpp)
  target_link_libraries(process_check_benchmark PRIVATE vemo_helpers benchmark::benchmark)
  add_test(NAME process_check_benchmark_smoke COMMAND process_check_benchmark --benchmark_min_time=0.01)
endif()
