# pbctl: start, stop and status of the course server of an installation root.
add_executable(pbctl ${CMAKE_CURRENT_LIST_DIR}/pbctl.cc)
target_link_libraries(pbctl PRIVATE pb_hostlink pb_platform)
add_dependencies(pbctl PBServer)
