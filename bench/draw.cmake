# The drawing surface beside Cairo (libcairo2-dev), its peer for filled shapes and strokes.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_${area} PRIVATE tessarinmac PkgConfig::CAIRO)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac)
