# pbsite install-client and the client's compiled pages.
parbook_test(client_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_install_test.cc
  LIBS pb_client_sites pb_screen pb_platform)
target_compile_definitions(client_install_test PRIVATE PARBOOK_CLIENT_PAGES_DIR="${PARBOOK_CLIENT_PAGES_DIR}")
add_dependencies(client_install_test pbsite client_pages)
