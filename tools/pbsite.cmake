# pbsite: site folders (create, adduser, check).
add_executable(pbsite ${CMAKE_CURRENT_LIST_DIR}/pbsite.cc)
target_link_libraries(pbsite PRIVATE pb_host pb_business pb_engine pb_platform)
