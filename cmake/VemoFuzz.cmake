# Fuzz targets: libFuzzer programs built only in the fuzz build (VEMO_FUZZ, clang), where
# everything is compiled with the fuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer. scripts/fuzz builds and runs them.
#
#   vemo_fuzz_target(<name> SOURCES <files...> LIBRARIES <targets...> SEEDS <seed folder>)
#
# The program goes to <build>/fuzz/<name>; outside the fuzz build <name>_seeds runs the
# seed folder's inputs once, as the test <name>.Seeds.
option(VEMO_FUZZ "Build the fuzz targets (clang with libFuzzer)" OFF)
if(VEMO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz build needs clang (scripts/fuzz configures it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(vemo_fuzz_target name)
  cmake_parse_arguments(FUZZ "" "SEEDS" "SOURCES;LIBRARIES" ${ARGN})
  if(VEMO_FUZZ)
    add_executable(${name} ${FUZZ_SOURCES})
    target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    # Every other build runs the seeds once as a test, so that the target keeps building
    # and its seeds pass (under the sanitizers too).
    add_executable(${name}_seeds ${FUZZ_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_seed_runner.cpp)
    target_link_libraries(${name}_seeds PRIVATE ${FUZZ_LIBRARIES})
    file(GLOB seed_files ${FUZZ_SEEDS}/*)
    add_test(NAME ${name}.Seeds COMMAND ${name}_seeds ${seed_files})
  endif()
endfunction()
