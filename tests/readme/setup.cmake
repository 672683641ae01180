# The README's examples checked against the tools (check_readme.py): its example program run by
# qxprocess over the sample database (made as tools/run-sample.sh makes it) in both forms must
# print the tables it lists, every other VQL block and every example of its TABLE and DEFINE
# tables must run, and its C host and its C++ batch host must build and run as the README shows.
add_test(NAME readme_writing_programs
         COMMAND "${QEL_PYTHON}" "${QEL_TEST_DIR}/check_readme.py"
                 --readme "${CMAKE_SOURCE_DIR}/README.md"
                 --checkout "${CMAKE_SOURCE_DIR}"
                 --build "${CMAKE_BINARY_DIR}"
                 --qxprocess $<TARGET_FILE:qxprocess>
                 --generator $<TARGET_FILE:qel_gen_census>
                 --cc "${CMAKE_C_COMPILER}"
                 --cxx "${CMAKE_CXX_COMPILER}"
                 --scratch "${QEL_TEST_BIN_DIR}")
set_tests_properties(readme_writing_programs PROPERTIES LABELS readme TIMEOUT 300)
