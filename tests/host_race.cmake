# Cross-process scenario: hosts starting and ending while users join.
parbook_test(host_race_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_race_test.cc
             LIBS pb_host pb_platform)
add_dependencies(host_race_tests ledgerd pbsite)
