# The server documents through a real session (PBServer, ledgerd, pbsite).
parbook_test(documents_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/documents_session_test.cc
  LIBS pb_protoclient pb_platform pb_business)
add_dependencies(documents_session_test PBServer ledgerd pbsite)
