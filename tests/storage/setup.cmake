# Storage tests reach the descriptor messages (generated headers) and Parquet directly.
target_include_directories(${QEL_TEST_TARGET} PRIVATE "${QEL_GENERATED_DIR}/proto")
target_link_libraries(${QEL_TEST_TARGET} PRIVATE protobuf::libprotobuf qel::parquet qel::arrow)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE QEL_PROTOC="$<TARGET_FILE:protobuf::protoc>")
# The census generator's model and writer (tools/census_gen.h) make the classic test databases.
target_include_directories(${QEL_TEST_TARGET} PRIVATE "${CMAKE_SOURCE_DIR}/tools")
# The tests read the log through a logger of their own.
target_link_libraries(${QEL_TEST_TARGET} PRIVATE spdlog::spdlog)
