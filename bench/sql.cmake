# The peer of the SQL engine: SQLite (libsqlite3-dev). The engine's internal headers are read from the
# library's source folder to fill its tables directly.
find_package(SQLite3 REQUIRED)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/lib/tessarin)
target_link_libraries(bench_${area} PRIVATE SQLite::SQLite3)
