# engine_bench: the index engine side by side with LMDB, SQLite and
# Berkeley DB on the same keys. Built when the three libraries are present.
find_path(ENGINE_BENCH_LMDB_INC lmdb.h)
find_library(ENGINE_BENCH_LMDB lmdb)
find_path(ENGINE_BENCH_DB_INC db.h)
find_library(ENGINE_BENCH_DB db)
find_path(ENGINE_BENCH_SQLITE_INC sqlite3.h)
find_library(ENGINE_BENCH_SQLITE sqlite3)
if(ENGINE_BENCH_LMDB AND ENGINE_BENCH_DB AND ENGINE_BENCH_SQLITE AND ENGINE_BENCH_LMDB_INC
   AND ENGINE_BENCH_DB_INC AND ENGINE_BENCH_SQLITE_INC)
  add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cc)
  target_include_directories(engine_bench PRIVATE ${ENGINE_BENCH_LMDB_INC} ${ENGINE_BENCH_DB_INC}
                             ${ENGINE_BENCH_SQLITE_INC})
  target_link_libraries(engine_bench PRIVATE pb_engine ${ENGINE_BENCH_LMDB} ${ENGINE_BENCH_DB}
                        ${ENGINE_BENCH_SQLITE})
else()
  message(STATUS "engine_bench skipped: needs liblmdb-dev, libdb-dev and libsqlite3-dev")
endif()
