# payments_bench: the exact search of payment posting, the mask walk beside
# the subset-sum table, for 22, 60 and 300 open invoices.
if(benchmark_FOUND)
  add_executable(payments_bench ${CMAKE_CURRENT_LIST_DIR}/payments_bench.cc)
  target_link_libraries(payments_bench PRIVATE pb_client_payrules benchmark::benchmark)
endif()
