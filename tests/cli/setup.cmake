# The front end runs as a subprocess: the tests need the program built, and the census
# generator's model and writers (tools/census_gen.h, tools/census_parquet.h) for the databases
# it runs over.
add_dependencies(${QEL_TEST_TARGET} qxprocess)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE QEL_QXPROCESS="$<TARGET_FILE:qxprocess>")
target_include_directories(${QEL_TEST_TARGET} PRIVATE "${CMAKE_SOURCE_DIR}/tools")
target_link_libraries(${QEL_TEST_TARGET} PRIVATE qel::parquet qel::arrow)
