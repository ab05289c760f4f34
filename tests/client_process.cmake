# The desktop client driven by scripts against a real PBServer and ledgerd.
if(TARGET ParbookManager)
  parbook_test(client_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_process_test.cc
    LIBS pb_protoclient pb_platform pb_screen)
  target_include_directories(client_process_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_process_test ParbookManager Parbook PBServer ledgerd pbsite)
endif()
