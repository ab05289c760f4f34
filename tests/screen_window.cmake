# The sample page in a real SDL window under Xvfb, against the headless
# frame of the same page.
parbook_test(screen_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_window_test.cc
             LIBS pb_screen_sdl pb_screen pb_platform)
add_dependencies(screen_window_test pagetool)
