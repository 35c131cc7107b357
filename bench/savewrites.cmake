# The peer of the stores' saves: SQLite (libsqlite3-dev).
find_package(SQLite3 REQUIRED)
target_link_libraries(bench_${area} PRIVATE SQLite::SQLite3)
