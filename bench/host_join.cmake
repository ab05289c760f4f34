# host_join_bench: logon-to-slot time against a running host, no host, and a
# host that is ending (side-by-side table).
add_executable(host_join_bench ${CMAKE_CURRENT_LIST_DIR}/host_join_bench.cc)
target_link_libraries(host_join_bench PRIVATE pb_hostlink)
target_compile_definitions(host_join_bench PRIVATE PARBOOK_BIN_DIR="${PARBOOK_BIN_DIR}")
add_dependencies(host_join_bench ledgerd pbsite)
