# pagetool as a program: commands, exit codes and output.
parbook_test(screen_pagetool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_pagetool_test.cc
             LIBS pb_screen pb_platform)
add_dependencies(screen_pagetool_test pagetool)
