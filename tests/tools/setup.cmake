# Tool tests reach the descriptor messages (generated headers, decoded with protoc too) and
# Parquet directly, read the log through a logger of their own, and make their classic
# databases with the census generator (tools/census_gen.h).
target_include_directories(${QEL_TEST_TARGET} PRIVATE "${QEL_GENERATED_DIR}/proto" "${CMAKE_SOURCE_DIR}/tools")
target_link_libraries(${QEL_TEST_TARGET} PRIVATE protobuf::libprotobuf qel::parquet qel::arrow spdlog::spdlog)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE QEL_PROTOC="$<TARGET_FILE:protobuf::protoc>")
# qel_dictionary_info runs as a subprocess.
add_dependencies(${QEL_TEST_TARGET} qel_dictionary_info)
target_compile_definitions(${QEL_TEST_TARGET} PRIVATE QEL_DICTIONARY_INFO="$<TARGET_FILE:qel_dictionary_info>")
