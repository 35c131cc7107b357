# The peer of the entity store's writes: SQLite (libsqlite3-dev).
find_package(SQLite3 REQUIRED)
target_link_libraries(bench_${area} PRIVATE SQLite::SQLite3)
