# Pages written as source: pagetool round trips, and a live page fed by a
# server session's point partition.
parbook_test(page_points_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_points_test.cc ${CMAKE_SOURCE_DIR}/screen/screen_test_util.cc
  LIBS pb_screen pb_server)
target_compile_definitions(page_points_test PRIVATE PARBOOK_VISTREL_DIR="${PARBOOK_VISTREL_DIR}")
add_dependencies(page_points_test pagetool screen_data)
