# The compiler tests reach the parser, the error strategy and the passes, which sit on the
# generated recognizers of libqelengine.
target_include_directories(${QEL_TEST_TARGET} PRIVATE "${QEL_GENERATED_DIR}/antlr")
target_link_libraries(${QEL_TEST_TARGET} PRIVATE qel_antlr_runtime)

# The same tests under valgrind's memcheck: no product of a compilation may keep a pointer into
# the freed parse tree, and made-up tokens must be freed. ANTLR's shared recognizer tables stay
# reachable and are not leaks.
find_program(QEL_VALGRIND valgrind)
if(QEL_VALGRIND)
  add_test(NAME compiler_memcheck
           COMMAND "${QEL_VALGRIND}" --quiet --error-exitcode=9 --leak-check=full
                   --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
                   $<TARGET_FILE:${QEL_TEST_TARGET}>
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set_tests_properties(compiler_memcheck PROPERTIES LABELS "compiler;memcheck" TIMEOUT 900)
endif()
