# The log tool's source files, one list for every build of it: the Linux build (CMakeLists.txt
# here) and the Windows lane's (windows/deliverables.cmake), which builds the bridge's
# narrow-string variant only (Debian has no Qt for Windows).
set(KVX_LOGTOOL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/simplelogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kvxLogTool.cpp
)
set(KVX_LOGTOOL_BRIDGE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/simplelogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kvxLogToolBridge.cpp
)
