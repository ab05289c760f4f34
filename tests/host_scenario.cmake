# Cross-process scenario: ledgerd started through the host link library.
parbook_test(host_scenario_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_scenario_test.cc
             LIBS pb_host pb_platform)
add_dependencies(host_scenario_tests ledgerd pbsite)
