# Peers of the table store: LMDB (Debian: liblmdb-dev) and SQLite (libsqlite3-dev). The store's internal
# headers are read from the library's source folder, and the shape of its stress test from the tests.
find_path(LMDB_INCLUDE_DIR lmdb.h REQUIRED)
find_library(LMDB_LIBRARY lmdb REQUIRED)
find_package(SQLite3 REQUIRED)
target_include_directories(bench_${area} PRIVATE ${LMDB_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/src/lib/tessarin
                           ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_${area} PRIVATE ${LMDB_LIBRARY} SQLite::SQLite3)
