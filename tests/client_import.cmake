# Warehouse import between two sites, each with its own PBServer and
# ledgerd, driven by a scripted ParbookManager.
if(TARGET ParbookManager)
  parbook_test(client_import_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_import_test.cc
    LIBS pb_protoclient pb_platform pb_business)
  target_include_directories(client_import_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_import_test ParbookManager PBServer ledgerd pbsite pbcli z)
endif()
