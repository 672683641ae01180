# The fuzz targets (one file each in targets/) and what they build on, shared by the replay test
# (setup.cmake) and the libFuzzer build (QEL_FUZZ, made by tools/fuzz.sh).
set(QEL_FUZZ_DIR "${CMAKE_SOURCE_DIR}/tests/fuzz")
file(GLOB QEL_FUZZ_TARGETS CONFIGURE_DEPENDS "${QEL_FUZZ_DIR}/targets/*.cpp")

# The targets reach the descriptor messages and Parquet directly, and make their databases with
# the census generator (tools/census_gen.h).
function(qel_fuzz_deps target scope)
  target_include_directories(${target} ${scope} "${QEL_FUZZ_DIR}" "${CMAKE_SOURCE_DIR}/tools"
                             "${QEL_GENERATED_DIR}/proto")
  target_link_libraries(${target} ${scope} qelengine protobuf::libprotobuf qel::parquet qel::arrow
                        spdlog::spdlog fmt::fmt)
  # Fixtures the targets copy into their work folder (tests/data).
  target_compile_definitions(${target} ${scope} QEL_FUZZ_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
endfunction()

if(QEL_FUZZ)
  # One program per target: qel_fuzz_<target>.
  add_library(qel_fuzz_support STATIC "${QEL_FUZZ_DIR}/fuzz_support.cpp")
  qel_fuzz_deps(qel_fuzz_support PUBLIC)
  foreach(_src IN LISTS QEL_FUZZ_TARGETS)
    get_filename_component(_name "${_src}" NAME_WE)
    add_executable(qel_fuzz_${_name} "${_src}" "${QEL_FUZZ_DIR}/libfuzzer/entry.cpp")
    target_link_libraries(qel_fuzz_${_name} PRIVATE qel_fuzz_support)
    target_link_options(qel_fuzz_${_name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
