# The deliverables that link for Windows, built from the same source lists as their Linux builds
# (each deliverable's sources.cmake), against mingw's own Windows headers and libraries and the
# dependencies of windows/dependencies.cmake: never a layer of platform/ (checked at the end of
# windows/windows.cmake). The companion (Qt) and the installer (MFC) have no Windows build here.
#
# Libraries that Windows tests link (vemo_windows_test in windows/windows.cmake):
#   vemo_helpers         the helper unit of the driver and the bridge
#   driver_vemozelt_core the driver's code (hidapi's Windows backend, jsoncpp, NVAPI's entry)
#   kvx_logtool_bridge   the log tool's narrow-string build
#   vemo_mic_core        the bridge's code
# The application folder is laid out as installed: app/driver/bin/win64 holds the driver and
# the bridge.
set(VEMO_APP_DIR ${CMAKE_BINARY_DIR}/app)
set(VEMO_DRIVER_BIN_DIR ${VEMO_APP_DIR}/driver/bin/win64)

include(${PROJECT_SOURCE_DIR}/dp_driver_src/driver_vemozelt/sources.cmake)
include(${PROJECT_SOURCE_DIR}/dp_driver_src/MicAudioTest/sources.cmake)
include(${PROJECT_SOURCE_DIR}/qtcommon/Tools/LogTool/sources.cmake)
set(driver_dir ${PROJECT_SOURCE_DIR}/dp_driver_src/driver_vemozelt)
set(bridge_dir ${PROJECT_SOURCE_DIR}/dp_driver_src/MicAudioTest)

# Our OpenVR driver header, and its structure layouts as a Windows build sees them.
add_library(vemo_openvr INTERFACE)
target_include_directories(vemo_openvr INTERFACE ${PROJECT_SOURCE_DIR}/platform/openvr)
add_library(vemo_openvr_layout_check OBJECT ${PROJECT_SOURCE_DIR}/platform/openvr/tests/openvr_layout_check.cpp)
target_link_libraries(vemo_openvr_layout_check PRIVATE vemo_openvr)

# NVAPI: our header, and the entry that NVIDIA's driver DLL gives at run time.
add_library(vemo_nvapi STATIC ${PROJECT_SOURCE_DIR}/platform/nvapi/windows/nvapi_query.cpp)
target_include_directories(vemo_nvapi PUBLIC ${PROJECT_SOURCE_DIR}/platform/nvapi/include)

add_library(vemo_helpers STATIC ${VEMO_HELPERS_SOURCES})
target_include_directories(vemo_helpers PUBLIC ${driver_dir})

add_library(driver_vemozelt_core STATIC ${VEMO_DRIVER_CORE_SOURCES})
target_include_directories(driver_vemozelt_core PUBLIC ${driver_dir})
# Winsock for the sound stream and its listener; COM and Core Audio for the capture, with the
# audio formats' ids from ksuser as the Windows SDK has them.
target_link_libraries(driver_vemozelt_core PUBLIC
  vemo_helpers vemo_openvr vemo_nvapi hidapi_winapi jsoncpp_static ws2_32 ole32 uuid ksuser)

# driver_vemozelt.dll: the core whole and the library's unit; HmdDriverFactory, marked for
# export by the OpenVR header's macro, is its one export (the lane's tests read its export table).
add_library(driver_vemozelt SHARED ${VEMO_DRIVER_LIBRARY_SOURCES})
target_link_libraries(driver_vemozelt PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,driver_vemozelt_core>")
set_target_properties(driver_vemozelt PROPERTIES
  PREFIX ""
  OUTPUT_NAME driver_vemozelt
  SUFFIX ".dll"
  RUNTIME_OUTPUT_DIRECTORY ${VEMO_DRIVER_BIN_DIR})
configure_file(${driver_dir}/driver.vrdrivermanifest ${VEMO_APP_DIR}/driver/driver.vrdrivermanifest COPYONLY)

add_library(kvx_logtool_bridge STATIC ${KVX_LOGTOOL_BRIDGE_SOURCES})
target_include_directories(kvx_logtool_bridge PUBLIC ${PROJECT_SOURCE_DIR}/qtcommon/Tools/LogTool)
target_compile_definitions(kvx_logtool_bridge PUBLIC KVX_LOGTOOL_NARROW)
target_link_libraries(kvx_logtool_bridge PUBLIC vemo_helpers)

add_library(vemo_mic_core STATIC ${VEMO_MIC_CORE_SOURCES})
target_include_directories(vemo_mic_core PUBLIC ${bridge_dir})
target_compile_definitions(vemo_mic_core PUBLIC UNICODE _UNICODE)
# Winsock, COM, Core Audio, DirectSound (its interface ids from dxguid, as the Windows SDK has
# them) and SetupAPI, as Windows' own libraries give them.
target_link_libraries(vemo_mic_core PUBLIC
  kvx_logtool_bridge vemo_helpers ws2_32 ole32 uuid dsound dxguid setupapi)

# vemo_mic.exe, a program of Windows' GUI subsystem with main as its entry. Built 64-bit here (the
# machines run no 32-bit programs; the Windows compile check compiles it 32-bit). The whole core
# goes in, so that the program exports what the bridge marks for export.
add_executable(vemo_mic WIN32 ${VEMO_MIC_MAIN_SOURCES})
target_link_libraries(vemo_mic PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vemo_mic_core>")
set_target_properties(vemo_mic PROPERTIES
  OUTPUT_NAME vemo_mic
  SUFFIX ".exe"
  RUNTIME_OUTPUT_DIRECTORY ${VEMO_DRIVER_BIN_DIR})

# What the Windows compile check (scripts/windows-check) builds of this lane: every 64-bit
# deliverable, linked, and our OpenVR header's layouts.
add_custom_target(windows_deliverables)
add_dependencies(windows_deliverables driver_vemozelt vemo_mic vemo_openvr_layout_check)
