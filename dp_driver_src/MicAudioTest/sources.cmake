# The microphone bridge's source files, one list for every build of it: the Linux build
# (CMakeLists.txt here) and the Windows lane's (windows/deliverables.cmake). The bridge also
# compiles in the driver's helper unit and the log tool's narrow-string build.
set(VEMO_MIC_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audio_player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/default_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoint_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vemo_mic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual_mic.cpp
)
set(VEMO_MIC_MAIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
)
