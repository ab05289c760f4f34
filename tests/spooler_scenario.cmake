# The outside programs reached through a real server: print jobs through
# AlderPrinter and the inventory exchange's command files through z.
parbook_test(spooler_scenario_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spooler_scenario_test.cc
  LIBS pb_protoclient pb_platform pb_business)
add_dependencies(spooler_scenario_test PBServer ledgerd pbsite AlderPrinter z)
