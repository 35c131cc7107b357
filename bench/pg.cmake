# The peer of the PostgreSQL client: libpq itself (libpq-dev), on the server named by TESSARIN_POSTGRES.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_PQ REQUIRED IMPORTED_TARGET libpq)
target_link_libraries(bench_${area} PRIVATE PkgConfig::BENCH_PQ)
