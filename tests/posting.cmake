# A day of business through ledgerd as its own process, checked against an
# independent recomputation and the site check.
parbook_test(posting_day_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/posting_day_test.cc
             LIBS pb_host pb_platform pb_business)
add_dependencies(posting_day_tests ledgerd pbsite)
