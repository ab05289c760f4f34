# host_bench: keyed reads through ledgerd against a raw socket round trip,
# and durable keyed writes against a raw write + fdatasync.
add_executable(host_bench ${CMAKE_CURRENT_LIST_DIR}/host_bench.cc)
target_link_libraries(host_bench PRIVATE pb_host pb_platform)
target_compile_definitions(host_bench PRIVATE PARBOOK_BIN_DIR="${PARBOOK_BIN_DIR}")
add_dependencies(host_bench ledgerd pbsite)
