# The keyword tables are private to the library; gperf makes the perfect hash of the same words.
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/lib/tessarin ${CMAKE_CURRENT_BINARY_DIR})
find_program(GPERF_EXECUTABLE gperf REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kx_keywords_gperf.h
  COMMAND ${GPERF_EXECUTABLE} --output-file=${CMAKE_CURRENT_BINARY_DIR}/kx_keywords_gperf.h
          ${CMAKE_CURRENT_SOURCE_DIR}/kx_keywords.gperf
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kx_keywords.gperf
  COMMENT "gperf kx_keywords.gperf")
target_sources(bench_${area} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kx_keywords_gperf.h)
target_compile_definitions(bench_${area} PRIVATE
  TESSARIN_BENCH_SOURCE="${PROJECT_SOURCE_DIR}/src/lib/tessarin/kx/expr/Operands.cpp")
