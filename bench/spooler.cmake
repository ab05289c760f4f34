# bench_spooler: print runs, batch file lines and the archiver z.
if(benchmark_FOUND)
  add_executable(bench_spooler ${CMAKE_CURRENT_LIST_DIR}/spooler_bench.cc)
  target_link_libraries(bench_spooler PRIVATE pb_spooler pb_platform benchmark::benchmark)
  target_compile_definitions(bench_spooler PRIVATE PARBOOK_BIN_DIR="${PARBOOK_BIN_DIR}")
  add_dependencies(bench_spooler z AlderPrinter)
endif()
