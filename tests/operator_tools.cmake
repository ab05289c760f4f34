# The programs as an operator meets them: bad input per tool, pbctl's start,
# status and stop, pbcli's documents and failures, the demo script.
parbook_test(operator_tools_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/operator_tools_test.cc
  LIBS pb_protoclient pb_platform)
add_dependencies(operator_tools_test PBServer KVX ledgerd pbsite pbcli pbctl kftool pagetool AlderPrinter z)
