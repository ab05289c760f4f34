# Order entry in the desktop client against a real PBServer and ledgerd.
if(TARGET ParbookManager)
  parbook_test(client_orders_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_orders_test.cc
    LIBS pb_protoclient pb_business pb_platform)
  target_include_directories(client_orders_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_orders_test ParbookManager PBServer ledgerd pbsite AlderPrinter)
endif()
