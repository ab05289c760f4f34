# Cross-process scenarios of the course server (PBServer, ledgerd, pbsite).
parbook_test(server_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_process_test.cc
  LIBS pb_protoclient pb_platform pb_business)
add_dependencies(server_process_test PBServer ledgerd pbsite pbcli)

# Fifty concurrent clients through the server and the host.
parbook_test(server_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_load_test.cc
  LIBS pb_protoclient pb_platform pb_business)
add_dependencies(server_load_test PBServer ledgerd pbsite)
