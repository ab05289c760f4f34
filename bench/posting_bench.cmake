# posting_bench: the host's ledger work (intake, open items, compress) side
# by side with the raw file work it cannot avoid.
add_executable(posting_bench ${CMAKE_CURRENT_LIST_DIR}/posting_bench.cc)
target_link_libraries(posting_bench PRIVATE pb_host pb_platform pb_business)
