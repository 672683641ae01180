# The benchmark against DuckDB on a tiny census (six regions, so that the selection run leaves
# some out), one round: the engine's cells must equal DuckDB's, and the table must print. Guards
# the script, the plain Parquet export and the cells tool; installs the pinned DuckDB when needed.
set(_data "${QEL_TEST_BIN_DIR}/data")
add_test(NAME bench_versus_duckdb_data COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_data}")
set_tests_properties(bench_versus_duckdb_data PROPERTIES FIXTURES_SETUP bench_versus_duckdb LABELS bench)
add_test(NAME bench_versus_duckdb
         COMMAND "${CMAKE_COMMAND}" -E env QEL_BENCH_NO_SETUP=1 "QEL_BUILD_DIR=${CMAKE_BINARY_DIR}"
                 "QEL_BENCH_DATA=${_data}"
                 bash "${CMAKE_SOURCE_DIR}/bench/versus_duckdb.sh" 20000 --regions 6 --municipalities 30 --rounds 1)
set_tests_properties(bench_versus_duckdb PROPERTIES FIXTURES_REQUIRED bench_versus_duckdb LABELS bench TIMEOUT 300)
