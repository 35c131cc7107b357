# The source pass is a private class of the library.
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/lib/tessarin)
