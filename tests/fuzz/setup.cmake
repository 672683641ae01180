# The replay test runs every fuzz target over its corpus.
include("${QEL_TEST_DIR}/fuzz.cmake")
target_sources(${QEL_TEST_TARGET} PRIVATE ${QEL_FUZZ_TARGETS})
qel_fuzz_deps(${QEL_TEST_TARGET} PRIVATE)

# qel_fuzz_seeds <corpus folder> writes the generated seeds (see seeds/write_seeds.cpp).
add_executable(qel_fuzz_seeds "${QEL_TEST_DIR}/seeds/write_seeds.cpp" "${QEL_TEST_DIR}/fuzz_support.cpp")
target_compile_definitions(qel_fuzz_seeds PRIVATE QEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
qel_fuzz_deps(qel_fuzz_seeds PRIVATE)
target_link_libraries(qel_fuzz_seeds PRIVATE nlohmann_json::nlohmann_json)
