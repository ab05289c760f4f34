# pagetool: compile a page source, dump a display page, draw it to PNG, show it
# in a window.
add_executable(pagetool ${CMAKE_CURRENT_LIST_DIR}/pagetool.cc ${CMAKE_CURRENT_LIST_DIR}/pagetool_source.cc)
target_link_libraries(pagetool PRIVATE pb_screen pb_screen_sample)
target_compile_definitions(pagetool PRIVATE PARBOOK_VISTREL_DIR="${PARBOOK_VISTREL_DIR}")
if(TARGET pb_screen_sdl)
  target_link_libraries(pagetool PRIVATE pb_screen_sdl)
  target_compile_definitions(pagetool PRIVATE PAGETOOL_WITH_SDL)
endif()
add_dependencies(pagetool screen_data)
