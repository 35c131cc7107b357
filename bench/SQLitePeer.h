// SQLite as the peer of a store's benchmark: a file database in WAL mode with synchronous=NORMAL, and its
// statements run with their failures thrown.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

inline void sqliteExec(sqlite3* db, const char* text) {
    if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

inline sqlite3_stmt* sqlitePrepare(sqlite3* db, const char* text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return statement;
}

// The database "db.sqlite" of the folder, made when it is not there.
inline sqlite3* sqliteOpenWAL(const std::string& dir) {
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/db.sqlite").c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("sqlite open");
    }
    sqliteExec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    return db;
}

// Binds ?1 and, when the statement takes it, ?2, and runs the statement to its end, reading the first
// column of the rows it gives.
inline void sqliteRun(sqlite3* db, sqlite3_stmt* statement, int64_t first, int64_t second) {
    sqlite3_bind_int64(statement, 1, first);
    if (sqlite3_bind_parameter_count(statement) > 1) sqlite3_bind_int64(statement, 2, second);
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}
