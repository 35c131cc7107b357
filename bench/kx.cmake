# The parse benchmarks read the project's own C++ sources from the source tree, and the list of those
# the dialect parser cannot read.
target_compile_definitions(bench_${area} PRIVATE TESSARIN_BENCH_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
target_include_directories(bench_${area} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
