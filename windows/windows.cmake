# The Windows lane's build: what a Windows build of the suite needs, and the test programs that run
# under wine. Included by the top CMakeLists.txt when the toolchain is cmake/mingw-w64-x86_64.cmake.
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

# Our own code is held to the same warnings as the Linux build (GoogleTest's own is not).
add_compile_options(-Wall -Wextra)
if(VEMO_WERROR)
  add_compile_options(-Werror)
endif()

# Windows programs under wine: the first start of a prefix takes seconds.
set(VEMO_WINE_DISCOVERY_TIMEOUT 120)

add_subdirectory(${PROJECT_SOURCE_DIR}/platform/conformance platform/conformance)
