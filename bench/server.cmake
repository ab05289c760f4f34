# server_bench: op 2 and op 1 round trips through PBServer against a raw
# loopback ping-pong of the same sizes; connect-to-logon times.
add_executable(server_bench ${CMAKE_CURRENT_LIST_DIR}/server_bench.cc)
target_link_libraries(server_bench PRIVATE pb_protoclient pb_platform)
target_compile_definitions(server_bench PRIVATE PARBOOK_BIN_DIR="${PARBOOK_BIN_DIR}")
add_dependencies(server_bench PBServer ledgerd pbsite)
