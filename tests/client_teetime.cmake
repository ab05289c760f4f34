# Tee times through the desktop client against a real PBServer and ledgerd.
if(TARGET ParbookManager)
  parbook_test(client_teetime_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_teetime_test.cc
    LIBS pb_protoclient pb_platform pb_business)
  target_include_directories(client_teetime_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_teetime_test ParbookManager Parbook PBServer ledgerd pbsite pbcli)
endif()
