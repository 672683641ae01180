# The execution tests under valgrind's memcheck: the interpreter's long texts, views of constants,
# outputs made during a run and the files released after errors and cancellations.
qel_memcheck_test(execution)
# The census generator's model and writers (tools/census_gen.h, tools/census_parquet.h) make the
# databases that programs run over end to end.
target_include_directories(${QEL_TEST_TARGET} PRIVATE "${CMAKE_SOURCE_DIR}/tools")
target_link_libraries(${QEL_TEST_TARGET} PRIVATE qel::parquet qel::arrow)
