# kftool end to end: the binary on real files.
parbook_test(engine_kftool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_kftool_test.cc
    LIBS pb_engine)
add_dependencies(engine_kftool_test kftool)
