# points_bench: server scans, the host link codec, page source compiling and
# field formatting, each beside the raw work it rests on.
add_executable(points_bench ${CMAKE_CURRENT_LIST_DIR}/points_bench.cc)
target_link_libraries(points_bench PRIVATE pb_screen pb_server)
