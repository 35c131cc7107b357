# The plot specification code lives in libtessarinmac.
target_link_libraries(bench_${area} PRIVATE tessarinmac)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac ${PROJECT_SOURCE_DIR}/src/lib/tessarin)
