# The Windows lane's dependencies, built for Windows from their own sources as a Windows build of
# the suite builds them: jsoncpp and hidapi (its Windows backend) from Debian's source packages,
# fetched into the build folder by scripts/windows-sources at the versions of the Linux packages
# installed, so that both builds use one release of each. Static libraries, exporting nothing.
set(VEMO_WINDOWS_SOURCES ${CMAKE_BINARY_DIR}/sources CACHE PATH
    "Where the dependencies' sources are fetched to (scripts/windows-sources)")
execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-sources ${VEMO_WINDOWS_SOURCES}
  RESULT_VARIABLE fetched)
if(NOT fetched EQUAL 0)
  message(FATAL_ERROR "The Windows lane's dependencies could not be fetched (above)")
endif()
set(VEMO_JSONCPP_SOURCE ${VEMO_WINDOWS_SOURCES}/libjsoncpp)
set(VEMO_HIDAPI_SOURCE ${VEMO_WINDOWS_SOURCES}/hidapi)
# A new release fetched is a new configuration.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VEMO_WINDOWS_SOURCES}/libjsoncpp.version ${VEMO_WINDOWS_SOURCES}/hidapi.version)

# jsoncpp: its library's units, as its own build makes its static library (JSON_API empty).
add_library(jsoncpp_static STATIC
  ${VEMO_JSONCPP_SOURCE}/src/lib_json/json_reader.cpp
  ${VEMO_JSONCPP_SOURCE}/src/lib_json/json_value.cpp
  ${VEMO_JSONCPP_SOURCE}/src/lib_json/json_writer.cpp
)
target_include_directories(jsoncpp_static SYSTEM PUBLIC ${VEMO_JSONCPP_SOURCE}/include)
target_include_directories(jsoncpp_static PRIVATE ${VEMO_JSONCPP_SOURCE}/src/lib_json)

# hidapi's Windows backend. It reaches hid.dll and cfgmgr32.dll at run time, so it links nothing.
# Its header marks every function for export, which a static build does not want (a DLL linking
# it would export them all): hidapi_static.c compiles the backend with that mark taken away.
add_library(hidapi_winapi STATIC ${CMAKE_CURRENT_LIST_DIR}/hidapi_static.c)
target_include_directories(hidapi_winapi PRIVATE ${VEMO_HIDAPI_SOURCE}/hidapi ${VEMO_HIDAPI_SOURCE}/windows)
# Users include it as <hidapi/hidapi.h>, the header's place in hidapi's tree as installed.
target_include_directories(hidapi_winapi SYSTEM INTERFACE ${VEMO_HIDAPI_SOURCE})
