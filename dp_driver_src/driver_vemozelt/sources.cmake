# The driver's source files, one list for every build of it: the Linux build
# (CMakeLists.txt here) and the Windows lane's (windows/deliverables.cmake).
set(VEMO_HELPERS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/utils.cpp
)
set(VEMO_DRIVER_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/controller_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_component.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/driver_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hmd_device_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lens_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mic_bridge_watchdog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pc_sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_event_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tracking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/steamvr_settings_fix.cpp
)
# The library itself: the core, whole, and this unit.
set(VEMO_DRIVER_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/driver_export.cpp
)
# The lens model reproduces the headset's calibration to the last float digit: no fused
# multiply-adds, in any build.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/lens_model.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
