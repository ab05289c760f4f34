# ledgerd killed at random points and the machine's power lost between
# commands: the site is sound and holds exactly the answered commands.
parbook_test(host_crash_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_crash_test.cc
             LIBS pb_host pb_platform)
add_dependencies(host_crash_tests ledgerd pbsite)
