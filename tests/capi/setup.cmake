# A host program written in C, compiled as C and linked to the engine library alone, run by
# ctest over a small generated census in both its forms, and over its classic form again under
# valgrind's memcheck.
add_executable(qel_capi_host "${QEL_TEST_DIR}/host.c")
set_target_properties(qel_capi_host PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
                                               BUILD_RPATH "$<TARGET_FILE_DIR:qelengine>")
target_compile_options(qel_capi_host PRIVATE -Wall -Wextra -pedantic -Werror)
target_include_directories(qel_capi_host PRIVATE "${CMAKE_SOURCE_DIR}/engine")
# The library file, not its target: the target would bring its C++ usage requirements.
find_package(Threads REQUIRED)
target_link_libraries(qel_capi_host PRIVATE "$<TARGET_FILE:qelengine>" Threads::Threads)
add_dependencies(qel_capi_host qelengine)

set(_census "${QEL_TEST_BIN_DIR}/census")
add_test(NAME capi_census
         COMMAND $<TARGET_FILE:qel_gen_census> --out "${_census}" --persons 1000 --regions 2
                 --municipalities 4 --seed 3 --form both)
set_tests_properties(capi_census PROPERTIES FIXTURES_SETUP capi_census LABELS capi)

add_test(NAME capi_host COMMAND qel_capi_host "${_census}/census.dicx" "${QEL_TEST_BIN_DIR}/host")
add_test(NAME capi_host_qxdb COMMAND qel_capi_host "${_census}/census.qxdb" "${QEL_TEST_BIN_DIR}/host_qxdb")
set(_memcheck_tests capi_host capi_host_qxdb)
if(QEL_VALGRIND)
  add_test(NAME capi_host_memcheck
           COMMAND "${QEL_VALGRIND}" --quiet --error-exitcode=99 --leak-check=full
                   --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
                   $<TARGET_FILE:qel_capi_host> "${_census}/census.dicx" "${QEL_TEST_BIN_DIR}/host_memcheck")
  list(APPEND _memcheck_tests capi_host_memcheck)
  set_tests_properties(capi_host_memcheck PROPERTIES LABELS "capi;memcheck" TIMEOUT 900)
endif()
set_tests_properties(capi_host capi_host_qxdb PROPERTIES LABELS capi)
set_tests_properties(${_memcheck_tests} PROPERTIES FIXTURES_REQUIRED capi_census)
file(MAKE_DIRECTORY "${QEL_TEST_BIN_DIR}/host" "${QEL_TEST_BIN_DIR}/host_qxdb" "${QEL_TEST_BIN_DIR}/host_memcheck")
