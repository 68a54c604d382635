# Qt Test programs: one ctest each, run offscreen.
#
# Under AddressSanitizer, Qt's offscreen platform plugin leaves the few objects of its
# screen and cursor allocated at exit; qt_offscreen.supp suppresses exactly those, nothing of
# ours. The plugin itself allocates some of them, which suppresses them and, as the leak
# checker does for what a suppressed block holds, the rest of the plugin's screen and cursor,
# which Qt's libraries allocate on its behalf. So the sanitizer's fast unwinder serves: the
# slow one, which Qt's libraries (built without frame pointers) would need for full stacks,
# makes every allocation of a Qt test many times slower.
#
# Under ThreadSanitizer, Qt's libraries are not instrumented: the sanitizer sees every
# access of ours, and Qt's locks and joins only where they are plain pthread calls. Our code
# and tests share data across threads only through instrumented means (std::mutex,
# std::thread, atomics), so their races are all reported; qt_tsan.supp names the frames of
# QtTest's own watchdog hand-over, which the sanitizer cannot follow, and leaves unchecked
# what Qt's own libraries allocate, free and copy on the threads of its network.
# vemo_add_qt_test(<target> [COMMAND_PREFIX <program> [args...]])
# Registers the Qt Test program <target> as the test of that name.
function(vemo_add_qt_test target)
  cmake_parse_arguments(ARG "" "" "COMMAND_PREFIX" ${ARGN})
  add_test(NAME ${target} COMMAND ${ARG_COMMAND_PREFIX} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qt_offscreen.supp:print_suppressions=0;TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qt_tsan.supp")
endfunction()
