# screen_bench: interpreting and drawing a full stored page into the
# framebuffer and presenting it, side by side with a raw frame copy.
add_executable(screen_bench ${CMAKE_CURRENT_LIST_DIR}/screen_bench.cc)
target_link_libraries(screen_bench PRIVATE pb_screen pb_screen_sample)
target_compile_definitions(screen_bench PRIVATE PARBOOK_VISTREL_DIR="${PARBOOK_VISTREL_DIR}")
if(TARGET pb_screen_sdl)
  target_link_libraries(screen_bench PRIVATE pb_screen_sdl)
  target_compile_definitions(screen_bench PRIVATE SCREEN_BENCH_WITH_SDL)
endif()
add_dependencies(screen_bench screen_data)
