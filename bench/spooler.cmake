# spooler_bench: print runs, batch file lines and the archiver z.
if(benchmark_FOUND)
  add_executable(spooler_bench ${CMAKE_CURRENT_LIST_DIR}/spooler_bench.cc)
  target_link_libraries(spooler_bench PRIVATE pb_spooler pb_platform benchmark::benchmark)
  target_compile_definitions(spooler_bench PRIVATE PARBOOK_BIN_DIR="${PARBOOK_BIN_DIR}")
  add_dependencies(spooler_bench z AlderPrinter)
endif()
