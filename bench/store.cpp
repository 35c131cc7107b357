// The table store beside LMDB and SQLite: a bulk insert of 10^6 small rows in commits of 1,000 with one
// save (one sync) at the end, point lookups by row id (warm, and under a memory limit that forces
// eviction), and a full scan. Then a secondary index over an integer column of 10^6 rows: building it
// with the rows, point queries and range queries of 100 rows answered as row ids (SQLite: an index on
// the column through prepared statements; LMDB: a dup-sorted database from value to row id). Last, rows
// of 160 bytes: the load of 10^6 in commits of 10^4 with one durable save at the end, warm point lookups
// and scans, and random point lookups after a reopen under memory limits of 32 MiB, far below the 190 MB
// of data, and of 8 MiB, below the 16 MB of the data index (cold). Last, the reads per second of three
// readers of every kind beside a writer and a periodic save, each there or not (the stress test's shape);
// and the resident memory of a table beside the bytes of its rows.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "store/CDatabase_.h"
#include "store/CTableData_.h"
#include "store/CTableIndex_.h"
#include "store/Data.h"
#include "store/StressShape.h"

namespace {

namespace fs = std::filesystem;
using Row = vx::CVector<vx::cvar>;

constexpr uint64_t kRows = 1000000;
constexpr uint64_t kBatch = 1000;

std::string scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("tessarin_bench_store_" + std::string(name));
    fs::remove_all(dir);
    return dir.string();
}

std::string textOf(uint64_t i) {
    return "row number " + std::to_string(i);
}

// Rows of 160 bytes as stored: the integer and 148 bytes of text.
constexpr uint64_t kWideBatch = 10000;
std::string wideTextOf(uint64_t i) {
    std::string text = "wide row " + std::to_string(i) + " ";
    text.resize(148, char('a' + i % 26));
    return text;
}

// ---- the table store

struct Store {
    using Index = vx::CTableIndex_<unsigned long long, long long>;

    explicit Store(const char* name = "tessarin") : path(scratch(name)) {}
    std::string path;
    std::unique_ptr<vx::CDatabase_> db = std::make_unique<vx::CDatabase_>(vx::cstr(path), true);
    vx::CTable_<unsigned long long>* table = db->createTable_<unsigned long long>(vx::cstr("t"));
    vx::CTableData_<unsigned long long> changes{table};

    // Commits kRows rows in batches of `batch`, column 1 from valueOf and column 2 from text; an index's
    // entries commit with them.
    template <class ValueOf, class TextOf = std::string (*)(uint64_t)>
    void fill(ValueOf valueOf, Index* index, TextOf text = textOf, uint64_t batch = kBatch) {
        for (uint64_t i = 0; i < kRows; i += batch) {
            for (uint64_t j = i; j < i + batch; ++j) {
                if (index) index->insert(changes.rowId(), valueOf(j));
                // Built in place: a braced list would copy every value (the text too) once more.
                Row row;
                row.reserve(3);
                row.emplace_back(0);
                row.emplace_back(valueOf(j));
                row.emplace_back(vx::cstr(text(j)));
                changes.insert_(std::move(row));
            }
            if (index) index->prepare();
            changes.writeLock_();
            const auto first = changes.getCommitRowId_();
            if (index) index->commit(changes.updateMap(), first);
            changes.commit_(first);
            if (index) index->clear();
            changes.clear_();
            changes.writeUnlock_();
        }
        std::lock_guard lock(db->mutex_);
        db->save_();
    }
    void fill() {
        fill([](uint64_t j) { return int64_t(j); }, nullptr);
    }
    ~Store() {
        db.reset();
        fs::remove_all(path);
    }
};

void StoreInsert(benchmark::State& state) {
    for (auto _ : state) {
        Store store;
        store.fill();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void storeLookups(benchmark::State& state, uint64_t memoryLimitMiB) {
    Store store;
    store.fill();
    store.db->setMemoryLimit(memoryLimitMiB);
    std::mt19937_64 random(1);
    const vx::CFields all = vx::CFields::allFields();
    Row row;
    for (auto _ : state) {
        const uint64_t id = 1 + random() % kRows;
        if (!store.changes.get_(all, id, row)) throw std::runtime_error("missing row");
        benchmark::DoNotOptimize(row);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void StoreLookupWarm(benchmark::State& state) {
    storeLookups(state, 1024);
}
void StoreLookupEvicting(benchmark::State& state) {
    storeLookups(state, 8);
}

// Full forward walks over every row of the store, all fields read.
void storeScans(benchmark::State& state, Store& store) {
    const vx::CFields all = vx::CFields::allFields();
    for (auto _ : state) {
        uint64_t n = 0;
        store.changes.traverseForward_(all, [&](unsigned long long, Row&) { return ++n, true; });
        if (n != kRows) throw std::runtime_error("scan");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void StoreScan(benchmark::State& state) {
    Store store;
    store.fill();
    storeScans(state, store);
}

// ---- LMDB: integer keys, the row as bytes (integer then text)

void check(int rc) {
    if (rc != 0) throw std::runtime_error(mdb_strerror(rc));
}

struct Lmdb {
    std::string path = scratch("lmdb");
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
    Lmdb() {
        fs::create_directories(path);
        check(mdb_env_create(&env));
        check(mdb_env_set_mapsize(env, size_t(4) << 30));
        // No sync per commit; one sync at the end, like one save.
        check(mdb_env_open(env, path.c_str(), MDB_NOSYNC, 0644));
        MDB_txn* txn;
        check(mdb_txn_begin(env, nullptr, 0, &txn));
        check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi));
        check(mdb_txn_commit(txn));
    }
    void fill(std::string (*textFor)(uint64_t) = textOf, uint64_t batch = kBatch) {
        std::string value;
        for (uint64_t i = 0; i < kRows; i += batch) {
            MDB_txn* txn;
            check(mdb_txn_begin(env, nullptr, 0, &txn));
            for (uint64_t j = i; j < i + batch; ++j) {
                uint64_t key = j + 1;
                const std::string text = textFor(j);
                value.assign(reinterpret_cast<const char*>(&j), 8);
                value += text;
                MDB_val k{8, &key}, v{value.size(), value.data()};
                check(mdb_put(txn, dbi, &k, &v, MDB_APPEND));
            }
            check(mdb_txn_commit(txn));
        }
        check(mdb_env_sync(env, 1));
    }
    // Closes the environment and opens it again: nothing of the database is mapped before the first
    // reads.
    void reopen() {
        mdb_env_close(env);
        check(mdb_env_create(&env));
        check(mdb_env_set_mapsize(env, size_t(4) << 30));
        check(mdb_env_open(env, path.c_str(), MDB_NOSYNC, 0644));
        MDB_txn* txn;
        check(mdb_txn_begin(env, nullptr, 0, &txn));
        check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY, &dbi));
        check(mdb_txn_commit(txn));
    }
    ~Lmdb() {
        mdb_env_close(env);
        fs::remove_all(path);
    }
};

void LmdbInsert(benchmark::State& state) {
    for (auto _ : state) {
        Lmdb db;
        db.fill();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void LmdbLookup(benchmark::State& state) {
    Lmdb db;
    db.fill();
    std::mt19937_64 random(1);
    MDB_txn* txn;
    check(mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn));
    for (auto _ : state) {
        uint64_t key = 1 + random() % kRows;
        MDB_val k{8, &key}, v;
        check(mdb_get(txn, db.dbi, &k, &v));
        // Decoded like a row read: the integer and the text.
        int64_t number;
        std::memcpy(&number, v.mv_data, 8);
        std::string text(static_cast<const char*>(v.mv_data) + 8, v.mv_size - 8);
        benchmark::DoNotOptimize(number);
        benchmark::DoNotOptimize(text);
    }
    mdb_txn_abort(txn);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---- SQLite: a rowid table, WAL, synchronous=NORMAL, one checkpoint sync at the end

struct Sqlite {
    std::string path = scratch("sqlite");
    sqlite3* db = nullptr;
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    Sqlite() {
        fs::create_directories(path);
        sqlite3_open((path + "/db.sqlite").c_str(), &db);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT)");
    }
    void fill(std::string (*textFor)(uint64_t) = textOf, uint64_t batch = kBatch) {
        sqlite3_stmt* insert;
        sqlite3_prepare_v2(db, "INSERT INTO t (n, s) VALUES (?, ?)", -1, &insert, nullptr);
        for (uint64_t i = 0; i < kRows; i += batch) {
            exec("BEGIN");
            for (uint64_t j = i; j < i + batch; ++j) {
                const std::string text = textFor(j);
                sqlite3_bind_int64(insert, 1, int64_t(j));
                sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
                sqlite3_reset(insert);
            }
            exec("COMMIT");
        }
        sqlite3_finalize(insert);
        exec("PRAGMA wal_checkpoint(FULL)");
    }
    ~Sqlite() {
        sqlite3_close(db);
        fs::remove_all(path);
    }
};

void SqliteInsert(benchmark::State& state) {
    for (auto _ : state) {
        Sqlite db;
        db.fill();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void SqliteScan(benchmark::State& state) {
    Sqlite db;
    db.fill();
    sqlite3_stmt* scan;
    sqlite3_prepare_v2(db.db, "SELECT id, n, s FROM t ORDER BY id", -1, &scan, nullptr);
    for (auto _ : state) {
        uint64_t n = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            std::string text(reinterpret_cast<const char*>(sqlite3_column_text(scan, 2)));
            benchmark::DoNotOptimize(sqlite3_column_int64(scan, 1));
            benchmark::DoNotOptimize(text);
            ++n;
        }
        sqlite3_reset(scan);
        if (n != kRows) throw std::runtime_error("scan");
    }
    sqlite3_finalize(scan);
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

// ---- secondary indexes: column n holds a permutation of 0 .. 10^6 - 1, so a range of 100 values names
// 100 rows.

constexpr uint64_t kRange = 100;

int64_t indexedOf(uint64_t j) {
    return int64_t((j * 7919) % kRows);
}

struct IndexedStore : Store {
    Index index;

    IndexedStore() : Store("tessarin_index") { index.init(table, 1, 0); }
    void fill() { Store::fill(indexedOf, &index); }
};

void StoreIndexBuild(benchmark::State& state) {
    for (auto _ : state) {
        IndexedStore store;
        store.fill();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void storeIndexQueries(benchmark::State& state, uint64_t width) {
    IndexedStore store;
    store.fill();
    std::mt19937_64 random(1);
    vx::CVector<unsigned long long> ids;
    for (auto _ : state) {
        const long long from = (long long)(random() % (kRows - width + 1));
        ids.clear();
        store.index.vectorQuery(from, from + (long long)width - 1, ids);
        if (ids.size() != width) throw std::runtime_error("index query");
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void StoreIndexPoint(benchmark::State& state) {
    storeIndexQueries(state, 1);
}
void StoreIndexRange(benchmark::State& state) {
    storeIndexQueries(state, kRange);
}

// LMDB: the rows by id as above, and a dup-sorted database from the value (a big-endian key, so byte
// order is value order) to the row id, written in the same transactions.
struct LmdbIndex {
    std::string path = scratch("lmdb_index");
    MDB_env* env = nullptr;
    MDB_dbi rows = 0, index = 0;
    LmdbIndex() {
        fs::create_directories(path);
        check(mdb_env_create(&env));
        check(mdb_env_set_mapsize(env, size_t(4) << 30));
        check(mdb_env_set_maxdbs(env, 2));
        check(mdb_env_open(env, path.c_str(), MDB_NOSYNC, 0644));
        MDB_txn* txn;
        check(mdb_txn_begin(env, nullptr, 0, &txn));
        check(mdb_dbi_open(txn, "rows", MDB_CREATE | MDB_INTEGERKEY, &rows));
        check(mdb_dbi_open(txn, "index", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED, &index));
        check(mdb_txn_commit(txn));
    }
    static uint64_t bigEndian(uint64_t v) { return __builtin_bswap64(v); }
    void fill() {
        std::string value;
        for (uint64_t i = 0; i < kRows; i += kBatch) {
            MDB_txn* txn;
            check(mdb_txn_begin(env, nullptr, 0, &txn));
            for (uint64_t j = i; j < i + kBatch; ++j) {
                uint64_t id = j + 1;
                const int64_t n = indexedOf(j);
                value.assign(reinterpret_cast<const char*>(&n), 8);
                value += textOf(j);
                MDB_val k{8, &id}, v{value.size(), value.data()};
                check(mdb_put(txn, rows, &k, &v, MDB_APPEND));
                uint64_t key = bigEndian(uint64_t(n));
                MDB_val ik{8, &key}, iv{8, &id};
                check(mdb_put(txn, index, &ik, &iv, 0));
            }
            check(mdb_txn_commit(txn));
        }
        check(mdb_env_sync(env, 1));
    }
    ~LmdbIndex() {
        mdb_env_close(env);
        fs::remove_all(path);
    }
};

void LmdbIndexBuild(benchmark::State& state) {
    for (auto _ : state) {
        LmdbIndex db;
        db.fill();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void lmdbIndexQueries(benchmark::State& state, uint64_t width) {
    LmdbIndex db;
    db.fill();
    std::mt19937_64 random(1);
    std::vector<uint64_t> ids;
    for (auto _ : state) {
        const uint64_t from = random() % (kRows - width + 1);
        ids.clear();
        // A read transaction per query, as each of the store's queries takes its table lock.
        MDB_txn* txn;
        check(mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn));
        MDB_cursor* cursor;
        check(mdb_cursor_open(txn, db.index, &cursor));
        uint64_t key = LmdbIndex::bigEndian(from);
        const uint64_t last = LmdbIndex::bigEndian(from + width - 1);
        MDB_val k{8, &key}, v;
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE); rc == 0;
             rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
            if (std::memcmp(k.mv_data, &last, 8) > 0) break;
            uint64_t id;
            std::memcpy(&id, v.mv_data, 8);
            ids.push_back(id);
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        if (ids.size() != width) throw std::runtime_error("lmdb index query");
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void LmdbIndexPoint(benchmark::State& state) {
    lmdbIndexQueries(state, 1);
}
void LmdbIndexRange(benchmark::State& state) {
    lmdbIndexQueries(state, kRange);
}

// SQLite: the same rows with an index on n, kept while the rows go in.
struct SqliteIndex : Sqlite {
    SqliteIndex() { exec("CREATE INDEX t_n ON t (n)"); }
    void fill(std::string (*textFor)(uint64_t) = textOf, uint64_t batch = kBatch) {
        sqlite3_stmt* insert;
        sqlite3_prepare_v2(db, "INSERT INTO t (n, s) VALUES (?, ?)", -1, &insert, nullptr);
        for (uint64_t i = 0; i < kRows; i += batch) {
            exec("BEGIN");
            for (uint64_t j = i; j < i + batch; ++j) {
                const std::string text = textFor(j);
                sqlite3_bind_int64(insert, 1, indexedOf(j));
                sqlite3_bind_text(insert, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
                sqlite3_reset(insert);
            }
            exec("COMMIT");
        }
        sqlite3_finalize(insert);
        exec("PRAGMA wal_checkpoint(FULL)");
    }
};

void SqliteIndexBuild(benchmark::State& state) {
    for (auto _ : state) {
        SqliteIndex db;
        db.fill();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void sqliteIndexQueries(benchmark::State& state, uint64_t width) {
    SqliteIndex db;
    db.fill();
    sqlite3_stmt* query;
    sqlite3_prepare_v2(db.db, "SELECT id FROM t WHERE n BETWEEN ? AND ? ORDER BY n", -1, &query, nullptr);
    std::mt19937_64 random(1);
    std::vector<int64_t> ids;
    for (auto _ : state) {
        const int64_t from = int64_t(random() % (kRows - width + 1));
        ids.clear();
        sqlite3_bind_int64(query, 1, from);
        sqlite3_bind_int64(query, 2, from + int64_t(width) - 1);
        while (sqlite3_step(query) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(query, 0));
        sqlite3_reset(query);
        if (ids.size() != width) throw std::runtime_error("sqlite index query");
        benchmark::DoNotOptimize(ids.data());
    }
    sqlite3_finalize(query);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void SqliteIndexPoint(benchmark::State& state) {
    sqliteIndexQueries(state, 1);
}
void SqliteIndexRange(benchmark::State& state) {
    sqliteIndexQueries(state, kRange);
}

// ---- rows of 160 bytes: the load, and point lookups under a memory limit far below the data

void StoreLoadWide(benchmark::State& state) {
    for (auto _ : state) {
        Store store("tessarin_wide");
        store.fill([](uint64_t j) { return int64_t(j); }, nullptr, wideTextOf, kWideBatch);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void LmdbLoadWide(benchmark::State& state) {
    for (auto _ : state) {
        Lmdb db;
        db.fill(wideTextOf, kWideBatch);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void SqliteLoadWide(benchmark::State& state) {
    for (auto _ : state) {
        Sqlite db;
        db.fill(wideTextOf, kWideBatch);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

// Warm: the rows read once before the timing, under the default limit.
void StoreLookupWarmWide(benchmark::State& state) {
    Store store("tessarin_warm_wide");
    store.fill([](uint64_t j) { return int64_t(j); }, nullptr, wideTextOf, kWideBatch);
    const vx::CFields all = vx::CFields::allFields();
    store.changes.traverseForward_(all, [](unsigned long long, Row&) { return true; });
    std::mt19937_64 random(1);
    Row row;
    for (auto _ : state) {
        const uint64_t id = 1 + random() % kRows;
        if (!store.changes.get_(all, id, row)) throw std::runtime_error("missing row");
        benchmark::DoNotOptimize(row);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Random point lookups of wide rows in one read transaction, each row decoded as the store decodes it.
void lmdbWideLookups(benchmark::State& state, Lmdb& db) {
    std::mt19937_64 random(1);
    MDB_txn* txn;
    check(mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn));
    for (auto _ : state) {
        uint64_t key = 1 + random() % kRows;
        MDB_val k{8, &key}, v;
        check(mdb_get(txn, db.dbi, &k, &v));
        int64_t number;
        std::memcpy(&number, v.mv_data, 8);
        std::string text(static_cast<const char*>(v.mv_data) + 8, v.mv_size - 8);
        benchmark::DoNotOptimize(number);
        benchmark::DoNotOptimize(text);
    }
    mdb_txn_abort(txn);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void LmdbLookupWarmWide(benchmark::State& state) {
    Lmdb db;
    db.fill(wideTextOf, kWideBatch);
    lmdbWideLookups(state, db);
}

void StoreScanWide(benchmark::State& state) {
    Store store("tessarin_scan_wide");
    store.fill([](uint64_t j) { return int64_t(j); }, nullptr, wideTextOf, kWideBatch);
    storeScans(state, store);
}

// Random point lookups after a reopen under a memory limit of `limitMiB` (the range argument).
void StoreLookupCold(benchmark::State& state) {
    Store store("tessarin_cold");
    store.fill([](uint64_t j) { return int64_t(j); }, nullptr, wideTextOf, kWideBatch);
    store.db->setMemoryLimit(uint64_t(state.range(0)));
    store.db.reset();
    store.db = std::make_unique<vx::CDatabase_>(vx::cstr(store.path), false);
    vx::CTableData_<unsigned long long> changes(store.db->getTable_<unsigned long long>(vx::cstr("t")));
    std::mt19937_64 random(1);
    const vx::CFields all = vx::CFields::allFields();
    Row row;
    for (auto _ : state) {
        const uint64_t id = 1 + random() % kRows;
        if (!changes.get_(all, id, row)) throw std::runtime_error("missing row");
        benchmark::DoNotOptimize(row);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void LmdbLookupCold(benchmark::State& state) {
    Lmdb db;
    db.fill(wideTextOf, kWideBatch);
    db.reopen();
    lmdbWideLookups(state, db);
}

void SqliteLookupCold(benchmark::State& state) {
    Sqlite db;
    db.fill(wideTextOf, kWideBatch);
    sqlite3_close(db.db);
    sqlite3_open((db.path + "/db.sqlite").c_str(), &db.db);
    sqlite3_stmt* get;
    sqlite3_prepare_v2(db.db, "SELECT n, s FROM t WHERE id = ?", -1, &get, nullptr);
    std::mt19937_64 random(1);
    for (auto _ : state) {
        sqlite3_bind_int64(get, 1, int64_t(1 + random() % kRows));
        if (sqlite3_step(get) != SQLITE_ROW) throw std::runtime_error("sqlite lookup");
        std::string text(reinterpret_cast<const char*>(sqlite3_column_text(get, 1)));
        benchmark::DoNotOptimize(sqlite3_column_int64(get, 0));
        benchmark::DoNotOptimize(text);
        sqlite3_reset(get);
    }
    sqlite3_finalize(get);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void lmdbScan(benchmark::State& state, Lmdb& db) {
    for (auto _ : state) {
        MDB_txn* txn;
        MDB_cursor* cursor;
        check(mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn));
        check(mdb_cursor_open(txn, db.dbi, &cursor));
        MDB_val k, v;
        uint64_t n = 0;
        for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
            int64_t number;
            std::memcpy(&number, v.mv_data, 8);
            std::string text(static_cast<const char*>(v.mv_data) + 8, v.mv_size - 8);
            benchmark::DoNotOptimize(number);
            benchmark::DoNotOptimize(text);
            ++n;
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        if (n != kRows) throw std::runtime_error("lmdb scan");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void LmdbScan(benchmark::State& state) {
    Lmdb db;
    db.fill();
    lmdbScan(state, db);
}

void LmdbScanWide(benchmark::State& state) {
    Lmdb db;
    db.fill(wideTextOf, kWideBatch);
    lmdbScan(state, db);
}

// ---- readers beside a writer and saves: the stress test's table under a memory limit of 1 MiB

// The writer's commits before the readers start: rows past the limit, so that eviction runs.
constexpr uint64_t kStressPrefill = 300;
constexpr unsigned kStressReaders = 3;
constexpr auto kStressReadFor = std::chrono::seconds(2);

// Arguments: whether the writer commits and whether the database saves every 10 ms meanwhile.
void StoreStressReads(benchmark::State& state) {
    namespace stress = vx::test::stress;
    const bool writing = state.range(0) != 0;
    const bool saving = state.range(1) != 0;
    const std::string path = scratch("stress");
    {
        stress::Store store(path, true);
        store.db.setMemoryLimit(1);
        stress::Writer writer(store);
        for (uint64_t i = 0; i < kStressPrefill; ++i)
            writer.commitNext();
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> reads{0}, failures{0};
        const uint64_t committed = writer.newest();
        std::thread commits([&] {
            while (writing && !stop.load(std::memory_order_relaxed))
                writer.commitNext();
        });
        if (saving) store.db.setSaveInterval(0.01);
        double seconds = 0;
        for (auto _ : state) {
            std::atomic<bool> readersStop{false};
            std::vector<std::thread> readers;
            const auto start = std::chrono::steady_clock::now();
            for (unsigned r = 0; r < kStressReaders; ++r)
                readers.emplace_back([&, r] {
                    stress::Reader reader(store, writer, r + 1);
                    for (unsigned kind = r; !readersStop.load(std::memory_order_relaxed); ++kind) {
                        if (!reader.read(kind).empty()) failures.fetch_add(1);
                        reads.fetch_add(1, std::memory_order_relaxed);
                    }
                });
            std::this_thread::sleep_for(kStressReadFor);
            readersStop = true;
            for (std::thread& reader : readers)
                reader.join();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        stop = true;
        commits.join();
        store.db.setSaveInterval(0);
        if (failures.load() != 0) throw std::runtime_error("stress reads saw torn views");
        state.counters["reads/s"] = double(reads.load()) / seconds;
        state.counters["commits/s"] = double(writer.newest() - committed) / seconds;
    }
    fs::remove_all(path);
}

// ---- the memory a table holds
// Rows of 200 bytes committed 100 at a time into a new table of a fresh process, up to 24 MB of rows:
// the growth of the process's resident memory beside the bytes of the rows (counters "rows MiB",
// "resident MiB" and their ratio).

uint64_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0, resident = 0;
    if (!f || std::fscanf(f, "%llu %llu", &pages, &resident) != 2) throw std::runtime_error("statm");
    std::fclose(f);
    return uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
}

// In a child process: [rows' bytes, resident growth].
std::pair<uint64_t, uint64_t> residentOfRows(uint64_t rows) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        uint64_t figures[2] = {0, 0};
        {
            Store store("resident");
            const uint64_t before = residentBytes();
            const std::string text(188, 'r');
            for (uint64_t i = 0; i < rows;) {
                for (uint64_t end = std::min(rows, i + 100); i < end; ++i)
                    store.changes.insert_(Row{vx::cvar(0), vx::cvar(int64_t(i)), vx::cvar(vx::cstr(text))});
                store.changes.writeLock_();
                store.changes.commit_(store.changes.getCommitRowId_());
                store.changes.clear_();
                store.changes.writeUnlock_();
            }
            figures[1] = residentBytes() - before;
            for (const auto& [id, page] : store.table->data_)
                figures[0] += page->size_;
        }
        const bool written = write(pipeEnds[1], figures, sizeof figures) == ssize_t(sizeof figures);
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    uint64_t figures[2] = {0, 0};
    const bool read = ::read(pipeEnds[0], figures, sizeof figures) == ssize_t(sizeof figures);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!read || status != 0) throw std::runtime_error("resident child");
    return {figures[0], figures[1]};
}

void StoreResident(benchmark::State& state) {
    std::pair<uint64_t, uint64_t> figures;
    for (auto _ : state)
        figures = residentOfRows(uint64_t(state.range(0)));
    const double mebibyte = 1048576.0;
    state.counters["rows MiB"] = double(figures.first) / mebibyte;
    state.counters["resident MiB"] = double(figures.second) / mebibyte;
    state.counters["resident/rows"] = double(figures.second) / double(figures.first);
}

} // namespace

BENCHMARK(StoreInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LmdbInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(StoreLookupWarm);
BENCHMARK(StoreLookupEvicting);
BENCHMARK(LmdbLookup);
BENCHMARK(StoreScan)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(LmdbScan)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(SqliteIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LmdbIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(StoreIndexPoint);
BENCHMARK(SqliteIndexPoint);
BENCHMARK(LmdbIndexPoint);
BENCHMARK(StoreIndexRange);
BENCHMARK(SqliteIndexRange);
BENCHMARK(LmdbIndexRange);
BENCHMARK(StoreLoadWide)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SqliteLoadWide)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(LmdbLoadWide)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StoreLookupWarmWide);
BENCHMARK(LmdbLookupWarmWide);
BENCHMARK(StoreScanWide)->Unit(benchmark::kMillisecond);
BENCHMARK(LmdbScanWide)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreLookupCold)->Arg(32)->Arg(8);
BENCHMARK(SqliteLookupCold);
BENCHMARK(LmdbLookupCold);
BENCHMARK(StoreStressReads)
    ->ArgNames({"writer", "saver"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(StoreResident)
    ->Arg(1000)
    ->Arg(4500)
    ->Arg(6000)
    ->Arg(20000)
    ->Arg(45000)
    ->Arg(60000)
    ->Arg(85000)
    ->Arg(120000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
