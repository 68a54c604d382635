# The Windows lane's build: the deliverables that link for Windows, what they need built for
# Windows from its own sources, and the test programs that run under wine. Included by the top
# CMakeLists.txt when the toolchain is cmake/mingw-w64-x86_64.cmake (scripts/windows-lane).
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
option(VEMO_WERROR "Treat warnings as errors" ON)

enable_testing()
include(GoogleTest)

# GoogleTest from Debian's googletest sources, built for Windows as our tests' own library.
set(VEMO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${VEMO_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)

# jsoncpp and hidapi from Debian's source packages.
include(${CMAKE_CURRENT_LIST_DIR}/dependencies.cmake)

# Our own code is held to the same warnings as the Linux build (the dependencies' is not).
add_compile_options(-Wall -Wextra)
if(VEMO_WERROR)
  add_compile_options(-Werror)
endif()

# Windows programs under wine: the first start of a prefix takes seconds.
set(VEMO_WINE_DISCOVERY_TIMEOUT 120)

# A test program of GoogleTest cases built for Windows and run under wine, each case a test of
# ctest (through the toolchain's emulator, scripts/wine-run):
#   vemo_windows_test(<name> SOURCES <files...> [LIBS <targets...>] [PREFIX <test name prefix>]
#                     [PROPERTIES <ctest properties...>])
# LIBS are what the cases link beside GoogleTest's main: Windows' own libraries (ws2_32, ole32,
# ...) and the Windows builds of the deliverables' code (windows/deliverables.cmake). A
# deliverable's test file that calls only the Windows API and that code is built here as it is
# built for Linux, for example:
#   vemo_windows_test(driver_tracking_windows_tests
#     SOURCES ${PROJECT_SOURCE_DIR}/dp_driver_src/driver_vemozelt/tests/tracking_decode_test.cpp
#     LIBS driver_vemozelt_core)
# The cases are listed at build time by running the program under wine, so the build needs the
# prefix that scripts/windows-lane prepares (or any wine prefix, through scripts/wine-run).
function(vemo_windows_test name)
  cmake_parse_arguments(TEST "" "PREFIX" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT TEST_SOURCES)
    message(FATAL_ERROR "vemo_windows_test(${name}) without SOURCES")
  endif()
  add_executable(${name} ${TEST_SOURCES})
  target_link_libraries(${name} PRIVATE ${TEST_LIBS} GTest::gtest_main)
  set(extra)
  if(TEST_PROPERTIES)
    set(extra PROPERTIES ${TEST_PROPERTIES})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${TEST_PREFIX}"
    DISCOVERY_TIMEOUT ${VEMO_WINE_DISCOVERY_TIMEOUT} ${extra})
endfunction()

# The Windows paths of files of the build, as a Windows program under wine names them (wine's
# drive Z: is the host's root).
function(vemo_windows_path out path)
  if(CMAKE_HOST_WIN32)
    file(TO_NATIVE_PATH "${path}" native)
  else()
    string(REPLACE "/" "\\" native "Z:${path}")
  endif()
  set(${out} "${native}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/deliverables.cmake)

add_subdirectory(${PROJECT_SOURCE_DIR}/platform/conformance platform/conformance)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/tests windows/tests)
include(${PROJECT_SOURCE_DIR}/dp_driver_src/driver_vemozelt/tests/windows.cmake)
include(${PROJECT_SOURCE_DIR}/dp_driver_src/MicAudioTest/tests/windows.cmake)

# The deliverables' Windows code sees mingw's own Windows headers and the headers of its
# libraries, never one of our layers: a call only a layer offers must fail to build here. (The
# layers' targets do not exist in this build; this catches a layer's folder named directly.)
get_property(windows_targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS windows_targets)
  get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
  get_target_property(interface_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  foreach(dir IN LISTS dirs interface_dirs)
    if(dir MATCHES "/platform/(win32|winsock|coreaudio|dsound|setupapi|vac|mfc|qt)(/|$)")
      message(FATAL_ERROR "${target} includes ${dir}, one of our layers, not a Windows header")
    endif()
  endforeach()
endforeach()
