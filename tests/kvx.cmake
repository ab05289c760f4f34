# The link server KVX against a test peer on loopback (with PBServer beside
# it for requests that both serve, ledgerd and pbsite for the site).
parbook_test(kvx_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvx_process_test.cc
  LIBS pb_protoclient pb_platform pb_business)
add_dependencies(kvx_process_test KVX PBServer ledgerd pbsite)
