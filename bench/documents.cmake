# documents_bench: invoices, statements, reports, exports and the exchange
# over a generated site, side by side with the raw reads they rest on.
add_executable(documents_bench ${CMAKE_CURRENT_LIST_DIR}/documents_bench.cc)
target_link_libraries(documents_bench PRIVATE pb_documents)
