# The driver's readers of outside input as fuzz targets. In the fuzz build (VEMO_FUZZ) they
# are libFuzzer programs that scripts/fuzz runs from their seed corpora in seeds/<name>; in
# every other build each runs its seeds once as a test.
add_library(driver_fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cpp)
target_include_directories(driver_fuzz_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  # The profile target also reaches the Win32 layer's own parser.
  ${PROJECT_SOURCE_DIR}/platform/win32/src)
target_link_libraries(driver_fuzz_support PUBLIC driver_vemozelt_core)

foreach(pair hid_report_fuzzer:hid_report heartbeat_fuzzer:heartbeat profile_fuzzer:profile
             settings_paths_fuzzer:settings_paths steamvr_settings_fuzzer:steamvr_settings)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 seeds)
  vemo_fuzz_target(${target} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp LIBRARIES driver_fuzz_support
                   SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/${seeds})
endforeach()
