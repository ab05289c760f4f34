# The customer's course list driven by a script over an installed client,
# with the site directory from a local FTP server.
if(TARGET Parbook)
  parbook_test(client_courses_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_courses_test.cc
    LIBS pb_platform)
  target_include_directories(client_courses_test PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(client_courses_test Parbook pbsite)
endif()
