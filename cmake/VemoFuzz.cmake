# Fuzz targets: libFuzzer programs built only in the fuzz build (VEMO_FUZZ, clang), where
# everything is compiled with the fuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer. scripts/fuzz builds and runs them.
#
#   vemo_fuzz_target(<name> SOURCES <files...> LIBRARIES <targets...>)
#
# The program goes to <build>/fuzz/<name>.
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
  if(NOT VEMO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${FUZZ_SOURCES})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
