# The PC's sound stream, in-process, against simulated headsets on 127.0.0.x. Every test
# binds the fixed heartbeat port 29722: they share one lock and never run side by side, in a
# network of their own.
add_executable(pc_sound_tests pc_sound_test.cpp)
target_link_libraries(pc_sound_tests PRIVATE
  driver_vemozelt_core sim_headset_network vemo_portable_test_support vemo_test_support vemo_private_network
  GTest::gtest_main)
gtest_discover_tests(pc_sound_tests PROPERTIES RESOURCE_LOCK udp_29722)

# The heartbeat listener, the RTP sender and the ring, met by headsets of the test's own on
# 127.0.0.x, in a network of their own; no simulated machine (also built as a Windows program:
# windows.cmake, where the lane's network is their own).
add_executable(pc_sound_stream_tests heartbeat_listener_test.cpp rtp_sender_test.cpp)
target_link_libraries(pc_sound_stream_tests PRIVATE
  driver_vemozelt_core vemo_portable_test_support vemo_test_support vemo_private_network GTest::gtest_main)
gtest_discover_tests(pc_sound_stream_tests PROPERTIES RESOURCE_LOCK udp_29722)

# The capture-to-send path per 5 ms chunk, and the allocations it makes (none expected).
# Registered only as a short smoke run; run the program itself for the figures.
find_package(benchmark REQUIRED)
add_executable(pc_sound_benchmark pc_sound_benchmark.cpp)
target_link_libraries(pc_sound_benchmark PRIVATE
  driver_vemozelt_core sim_headset_network vemo_test_support benchmark::benchmark)
add_test(NAME pc_sound_benchmark_smoke
  COMMAND pc_sound_benchmark --benchmark_min_time=0.01)
set_tests_properties(pc_sound_benchmark_smoke PROPERTIES RESOURCE_LOCK udp_29722)
