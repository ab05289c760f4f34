# kftool: create, fill, dump, search and check index files.
add_executable(kftool ${CMAKE_CURRENT_LIST_DIR}/kftool.cc)
target_link_libraries(kftool PRIVATE pb_engine)
