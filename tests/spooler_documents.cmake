# Documents of the servers reaching their printers and the diskette: the
# invoice and statement writers start AlderPrinter, the inventory exchange's
# command files run z.
parbook_test(spooler_documents_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spooler_documents_test.cc
          ${CMAKE_SOURCE_DIR}/business/documents/test_site.cc
  LIBS pb_documents pb_spooler)
target_compile_definitions(spooler_documents_test PRIVATE
  DOCUMENTS_TESTDATA="${CMAKE_SOURCE_DIR}/business/documents/testdata")
add_dependencies(spooler_documents_test AlderPrinter z)
