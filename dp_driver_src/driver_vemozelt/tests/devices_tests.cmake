# The head-mounted display, the controllers, the display and lens model and the SteamVR
# settings fix.

# In-process: the provider's Init with the host's context, the devices handed to the host's
# own TrackedDeviceAdded. Activating the HMD starts the PC sound, whose listener binds UDP
# 29722: these cases take the lock every test of that port shares, and run in a network of
# their own.
# (lens_model_test.cpp and settings_fix_test.cpp are also built as Windows programs: windows.cmake.)
add_executable(driver_devices_tests
  devices_test.cpp lens_model_test.cpp settings_fix_test.cpp settings_fix_machine_test.cpp)
target_link_libraries(driver_devices_tests PRIVATE
  driver_vemozelt_core vrhost vemo_test_support vemo_portable_test_support vemo_private_network
  GTest::gtest_main)
target_compile_definitions(driver_devices_tests PRIVATE VEMO_ICON_DIR="${VEMO_ICON_DIR}")
add_dependencies(driver_devices_tests driver_icons)
gtest_discover_tests(driver_devices_tests PROPERTIES RESOURCE_LOCK udp_29722)

# The real library, copied into a driver folder on the simulated machine.
add_executable(driver_devices_library_tests devices_library_test.cpp)
target_link_libraries(driver_devices_library_tests PRIVATE vrhost vemo_test_support GTest::gtest_main)
target_compile_definitions(driver_devices_library_tests PRIVATE
  DRIVER_LIBRARY_PATH="$<TARGET_FILE:driver_vemozelt>"
  AMD_RUNTIME_PATH="$<TARGET_FILE:amdlvr64_sim>")
add_dependencies(driver_devices_library_tests driver_vemozelt amdlvr64_sim)
gtest_discover_tests(driver_devices_library_tests)

# How long one distortion point takes; run once as a test so that it keeps building and
# working, measured with the benchmark's own options.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(driver_lens_benchmark lens_benchmark.cpp)
  target_link_libraries(driver_lens_benchmark PRIVATE driver_vemozelt_core benchmark::benchmark)
  add_test(NAME driver_lens_benchmark_smoke COMMAND driver_lens_benchmark --benchmark_min_time=0.01)
endif()
