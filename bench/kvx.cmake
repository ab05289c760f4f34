# kvx_bench: round trips through the link server KVX beside the course
# server PBServer on the same site, and program start to a served logon.
add_executable(kvx_bench ${CMAKE_CURRENT_LIST_DIR}/kvx_bench.cc)
target_link_libraries(kvx_bench PRIVATE pb_protoclient pb_platform)
target_compile_definitions(kvx_bench PRIVATE PARBOOK_BIN_DIR="${PARBOOK_BIN_DIR}")
add_dependencies(kvx_bench KVX PBServer ledgerd pbsite)
