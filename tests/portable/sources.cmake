# Support for test files written once with the Windows API, GoogleTest and the C++ standard
# library, and built twice: against our layers on Linux (tests/portable/CMakeLists.txt) and as
# Windows programs run under wine (the Windows lane). One list for both builds; host.h has a
# half for each.
set(VEMO_PORTABLE_TEST_SUPPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/udp_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../platform/conformance/support/windows_folder.cpp
)
set(VEMO_PORTABLE_TEST_SUPPORT_LINUX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_linux.cpp)
set(VEMO_PORTABLE_TEST_SUPPORT_WINDOWS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_windows.cpp)
# What the support's users include: "portable/...", conformance's "support/windows_folder.h" and
# test_support::WaitUntil ("wait_until.h").
set(VEMO_PORTABLE_TEST_SUPPORT_INCLUDES
  ${CMAKE_CURRENT_LIST_DIR}/..
  ${CMAKE_CURRENT_LIST_DIR}/../../platform/conformance
  ${CMAKE_CURRENT_LIST_DIR}/../support
)
