# Index files shared between processes: visibility of changes, readers
# during writes, and writers killed in the middle of changes.
parbook_test(engine_shared_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_shared_test.cc
    LIBS pb_engine)
