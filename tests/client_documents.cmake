# Reports, Quicken exports and statements through the desktop client against
# a real PBServer and ledgerd, compared with what pbcli fetches.
if(TARGET ParbookManager)
  parbook_test(client_documents_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_documents_test.cc
    LIBS pb_protoclient pb_platform)
  target_include_directories(client_documents_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_documents_test ParbookManager PBServer ledgerd pbsite pbcli)
endif()
