# The client's display pages, compiled at build time from pages/client into
# build/client_pages (the home book MAINMENU.BK carries the first character
# set in its block 21), and pbsite install-client, which installs them.
set(PARBOOK_CLIENT_PAGES_DIR ${CMAKE_BINARY_DIR}/client_pages CACHE INTERNAL "compiled client pages")
# Each source is named after the page file it makes: login.tmp.src makes
# login.tmp. Every compiled page is installed into both client folders.
file(GLOB client_page_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pages/client/*.src)
set(client_page_outputs)
foreach(in IN LISTS client_page_files)
  get_filename_component(src ${in} NAME_WLE)
  set(name ${src})
  set(out ${PARBOOK_CLIENT_PAGES_DIR}/${name})
  # Sources are compiled beside a copy of the character set they name.
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PARBOOK_CLIENT_PAGES_DIR}/src
    COMMAND ${CMAKE_COMMAND} -E copy ${in} ${PARBOOK_CLIENT_PAGES_DIR}/src/${src}.src
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PARBOOK_VISTREL_DIR}/char2x2 ${PARBOOK_CLIENT_PAGES_DIR}/src/char2x2
    COMMAND pagetool compile ${PARBOOK_CLIENT_PAGES_DIR}/src/${src}.src ${out}
    DEPENDS ${in} pagetool screen_data
    COMMENT "Compiling the client page ${name}")
  list(APPEND client_page_outputs ${out})
endforeach()
# The pages both editions show whose banner names the edition (the pick
# lists): the customer edition gets its own copy in client_pages/Parbook,
# installed over the shared one in "\Parbook".
set(client_edition_pages keymenu.tmp wcpost.tmp statmenu.tmp)
foreach(name IN LISTS client_edition_pages)
  set(in ${CMAKE_SOURCE_DIR}/pages/client/${name}.src)
  set(out ${PARBOOK_CLIENT_PAGES_DIR}/Parbook/${name})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PARBOOK_CLIENT_PAGES_DIR}/Parbook/src
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${PARBOOK_CLIENT_PAGES_DIR}/Parbook/src/${name}.src
            -P ${CMAKE_SOURCE_DIR}/pages/edition_page.cmake
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PARBOOK_VISTREL_DIR}/char2x2 ${PARBOOK_CLIENT_PAGES_DIR}/Parbook/src/char2x2
    COMMAND pagetool compile ${PARBOOK_CLIENT_PAGES_DIR}/Parbook/src/${name}.src ${out}
    DEPENDS ${in} ${CMAKE_SOURCE_DIR}/pages/edition_page.cmake pagetool screen_data
    COMMENT "Compiling the customer edition's page ${name}")
  list(APPEND client_page_outputs ${out})
endforeach()
add_custom_target(client_pages ALL DEPENDS ${client_page_outputs})

target_sources(pbsite PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pbsite_client.cc)
target_link_libraries(pbsite PRIVATE pb_client_sites pb_screen)
target_compile_definitions(pbsite PRIVATE PARBOOK_CLIENT_PAGES_DIR="${PARBOOK_CLIENT_PAGES_DIR}"
                           PARBOOK_VISTREL_DIR="${PARBOOK_VISTREL_DIR}")
add_dependencies(pbsite client_pages)
