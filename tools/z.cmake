# z: the archiver of the inventory exchange, on libzip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_executable(z ${CMAKE_CURRENT_LIST_DIR}/z.cc)
target_link_libraries(z PRIVATE pb_platform PkgConfig::LIBZIP)

parbook_test(z_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/z_test.cc
             LIBS pb_platform PkgConfig::LIBZIP)
add_dependencies(z_tests z)
