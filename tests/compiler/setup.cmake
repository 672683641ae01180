# The compiler tests reach the parser, the error strategy and the passes, which sit on the
# generated recognizers of libqelengine.
target_include_directories(${QEL_TEST_TARGET} PRIVATE "${QEL_GENERATED_DIR}/antlr")
target_link_libraries(${QEL_TEST_TARGET} PRIVATE qel_antlr_runtime)

# The same tests under valgrind's memcheck: no product of a compilation may keep a pointer into
# the freed parse tree, and made-up tokens must be freed. ANTLR's shared recognizer tables stay
# reachable and are not leaks.
qel_memcheck_test(compiler)
