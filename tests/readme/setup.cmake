# The README's "Writing programs" section checked against the tools: its example program run by
# qxprocess over the sample database (made as tools/run-sample.sh makes it) in both forms must
# print the tables it lists, and its C host must build and run.
add_test(NAME readme_writing_programs
         COMMAND "${QEL_PYTHON}" "${QEL_TEST_DIR}/check_readme.py"
                 --readme "${CMAKE_SOURCE_DIR}/README.md"
                 --qxprocess $<TARGET_FILE:qxprocess>
                 --generator $<TARGET_FILE:qel_gen_census>
                 --cc "${CMAKE_C_COMPILER}"
                 --include "${CMAKE_SOURCE_DIR}/engine"
                 --lib $<TARGET_FILE_DIR:qelengine>
                 --scratch "${QEL_TEST_BIN_DIR}")
set_tests_properties(readme_writing_programs PROPERTIES LABELS readme TIMEOUT 300)
