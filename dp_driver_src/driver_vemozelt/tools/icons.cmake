# The status icons of the driver folder's resources, drawn at build time.
add_executable(vemo_make_icons ${CMAKE_CURRENT_LIST_DIR}/make_icons.cpp)
set(VEMO_ICON_DIR ${VEMO_APP_DIR}/driver/resources/icons)
set(VEMO_ICON_FILES)
foreach(device headset left_controller right_controller)
  foreach(state off searching searching_alert ready ready_alert error standby ready_low)
    list(APPEND VEMO_ICON_FILES ${VEMO_ICON_DIR}/${device}_${state}.png)
  endforeach()
endforeach()
add_custom_command(OUTPUT ${VEMO_ICON_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEMO_ICON_DIR}
  COMMAND vemo_make_icons ${VEMO_ICON_DIR}
  DEPENDS vemo_make_icons
  COMMENT "Drawing the driver's status icons")
add_custom_target(driver_icons ALL DEPENDS ${VEMO_ICON_FILES})
