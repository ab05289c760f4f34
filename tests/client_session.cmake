# The client's warehouse session against a real PBServer and ledgerd.
parbook_test(client_session_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_session_test.cc
  LIBS pb_client_session pb_protoclient pb_platform)
add_dependencies(client_session_process_test PBServer ledgerd pbsite)
