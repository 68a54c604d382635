# mfc_add_resources(<target> SCRIPT <file.rc> [FILES <files the script names>...]
#                   [DEPENDS <headers the script includes>...])
#
# Our resource compiler step: the script goes through the C preprocessor as a resource
# compiler would put it (RC_INVOKED, the framework's afxres.h on the include path), and
# the result, with the files it names, becomes one source of the target that hands them to
# the framework at start-up.
set(MFC_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(mfc_add_resources target)
  cmake_parse_arguments(ARG "" "SCRIPT" "FILES;DEPENDS" ${ARGN})
  get_filename_component(script ${ARG_SCRIPT} ABSOLUTE)
  get_filename_component(script_dir ${script} DIRECTORY)
  set(preprocessed ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc.i)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${preprocessed}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -DRC_INVOKED -I${script_dir} -I${MFC_RESOURCES_DIR}/../include
            ${script} -o ${preprocessed}
    DEPENDS ${script} ${ARG_DEPENDS} ${MFC_RESOURCES_DIR}/../include/afxres.h
    COMMENT "Preprocessing resource script ${ARG_SCRIPT}"
    VERBATIM)
  string(REPLACE ";" "|" files "${ARG_FILES}")
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DSCRIPT=${preprocessed} -DFILES=${files} -DOUTPUT=${generated}
            -P ${MFC_RESOURCES_DIR}/embed_resources.cmake
    DEPENDS ${preprocessed} ${ARG_FILES} ${MFC_RESOURCES_DIR}/embed_resources.cmake
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
