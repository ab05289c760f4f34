# Payment posting in the desktop client against a real PBServer and ledgerd.
if(TARGET ParbookManager)
  parbook_test(client_payments_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_payments_test.cc
    LIBS pb_protoclient pb_platform pb_business pb_client_payrules)
  target_include_directories(client_payments_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_payments_test ParbookManager PBServer ledgerd pbsite)
endif()
