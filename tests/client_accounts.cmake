# The account manager, the pick lists, the inventory screen and the account
# record editor driven by scripts against a real PBServer and ledgerd.
if(TARGET ParbookManager)
  parbook_test(client_accounts_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_accounts_test.cc
    LIBS pb_protoclient pb_platform pb_business)
  target_include_directories(client_accounts_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_accounts_test ParbookManager PBServer ledgerd pbsite)
endif()
