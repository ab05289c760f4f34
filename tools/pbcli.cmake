# pbcli: the command-line client of the wire protocol.
add_executable(pbcli ${CMAKE_CURRENT_LIST_DIR}/pbcli.cc)
target_link_libraries(pbcli PRIVATE pb_protoclient pb_business)
