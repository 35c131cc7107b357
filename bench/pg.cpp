// The PostgreSQL client beside libpq: a bulk insert of 10^6 rows (COPY), prepared one-row inserts in
// one transaction, a query of the 10^6 rows (a cursor against libpq's single-row mode) and a point
// query by an indexed key, in autocommit and inside a transaction. The query and the autocommit point
// query also run the client's own statement sequence through libpq. The server is the one
// TESSARIN_POSTGRES names (scripts/test and linux.md say how to start one).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vx/CDB.h"

namespace {

constexpr int kRows = 1000000;
// Rows of one transaction of prepared one-row inserts.
constexpr int kPreparedRows = 10000;
constexpr const char* kSchema = "cdb_bench";

std::string connectionText() {
    const char* text = std::getenv("TESSARIN_POSTGRES");
    if (!text) {
        std::fprintf(stderr, "TESSARIN_POSTGRES is not set\n");
        std::exit(2);
    }
    return text;
}

// One connection of each kind and the two tables, made once for the run.
struct Fixture {
    Fixture() : db(connectionText()), raw(PQconnectdb(connectionText().c_str())) {
        if (PQstatus(raw) != CONNECTION_OK) std::abort();
        db.execute(std::string("DROP SCHEMA IF EXISTS ") + kSchema + " CASCADE", {});
        db.execute(std::string("CREATE SCHEMA ") + kSchema, {});
        for (const char* name : {"cdb", "libpq", "cdb_rows", "libpq_rows", "queried"})
            db.createTable(vx::cvar(
                vx::cvar::map_t{{"schema", vx::cvar(kSchema)},
                                {"name", vx::cvar(name)},
                                {"columns", vx::cvar{column("id", "integer"), column("name", "string"),
                                                     column("score", "float")}}}));
        rows = vx::cvar::vector_t();
        rows.asVector().reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            rows.push(vx::cvar(vx::cvar::map_t{{"id", vx::cvar(i)},
                                               {"name", vx::cvar(vx::cstr("name " + std::to_string(i)))},
                                               {"score", vx::cvar(i * 0.25)}}));
    }
    ~Fixture() { PQfinish(raw); }
    static vx::cvar column(const char* name, const char* type) {
        return vx::cvar(vx::cvar::map_t{{"name", vx::cvar(name)}, {"type", vx::cvar(type)}});
    }
    void run(const std::string& sql) {
        PGresult* r = PQexec(raw, sql.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK) std::abort();
        PQclear(r);
    }

    vx::CDB db;
    PGconn* raw;
    vx::cvar rows;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_InsertCopy_CDB(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.run(std::string("TRUNCATE ") + kSchema + ".cdb");
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.db.insert(std::string(kSchema) + ".cdb", f.rows));
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The same rows from the same values, written as COPY text with PQputCopyData.
void BM_InsertCopy_libpq(benchmark::State& state) {
    Fixture& f = fixture();
    std::string line;
    for (auto _ : state) {
        state.PauseTiming();
        f.run(std::string("TRUNCATE ") + kSchema + ".libpq");
        state.ResumeTiming();
        f.run("BEGIN");
        PGresult* start =
            PQexec(f.raw, (std::string("COPY ") + kSchema + ".libpq (id, name, score) FROM STDIN").c_str());
        if (PQresultStatus(start) != PGRES_COPY_IN) std::abort();
        PQclear(start);
        char number[32];
        for (const vx::cvar& row : f.rows.asVector()) {
            line = std::to_string(int64_t(row.at("id")));
            line += '\t';
            line += static_cast<const vx::cstr&>(row.at("name"));
            line += '\t';
            std::snprintf(number, sizeof number, "%.17g", double(row.at("score")));
            line += number;
            line += '\n';
            if (PQputCopyData(f.raw, line.data(), int(line.size())) != 1) std::abort();
        }
        if (PQputCopyEnd(f.raw, nullptr) != 1) std::abort();
        PGresult* end = PQgetResult(f.raw);
        if (PQresultStatus(end) != PGRES_COMMAND_OK) std::abort();
        PQclear(end);
        PQclear(PQgetResult(f.raw));
        f.run("COMMIT");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The queried table, indexed by id, is apart from the tables that COPY fills, so that its index
// never slows a COPY in whatever order the benchmarks run.
// A result that must hold rows (possibly none); anything else ends the run.
PGresult* expectRows(PGresult* r) {
    if (PQresultStatus(r) != PGRES_TUPLES_OK) std::abort();
    return r;
}

void fillForQuery(Fixture& f) {
    static bool filled = false;
    if (filled) return;
    f.db.insert(std::string(kSchema) + ".queried", f.rows);
    f.db.createIndex(
        std::string(kSchema) + ".queried",
        vx::cvar(vx::cvar::map_t{{"name", vx::cvar("cdb_id")}, {"columns", vx::cvar{vx::cvar("id")}}}));
    f.run(std::string("ANALYZE ") + kSchema + ".queried");
    filled = true;
}

void BM_Query_CDB(benchmark::State& state) {
    Fixture& f = fixture();
    fillForQuery(f);
    const std::string sql = std::string("SELECT id, name, score FROM ") + kSchema + ".queried";
    for (auto _ : state) {
        int64_t sum = 0;
        f.db.query(sql, {}, [&](const vx::CVector<vx::cvar>& row) {
            sum += int64_t(row[0]) + int64_t(static_cast<const vx::cstr&>(row[1]).size());
            benchmark::DoNotOptimize(double(row[2]));
            return true;
        });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The same rows through single-row mode, each field turned into a number or a string.
void BM_Query_libpq(benchmark::State& state) {
    Fixture& f = fixture();
    fillForQuery(f);
    const std::string sql = std::string("SELECT id, name, score FROM ") + kSchema + ".queried";
    for (auto _ : state) {
        if (!PQsendQuery(f.raw, sql.c_str()) || !PQsetSingleRowMode(f.raw)) std::abort();
        int64_t sum = 0;
        while (PGresult* r = PQgetResult(f.raw)) {
            if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
                sum += std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
                const std::string name(PQgetvalue(r, 0, 1), size_t(PQgetlength(r, 0, 1)));
                sum += int64_t(name.size());
                benchmark::DoNotOptimize(std::strtod(PQgetvalue(r, 0, 2), nullptr));
            }
            PQclear(r);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The CDB's own statements through libpq: a cursor declared in a transaction, a zero-row fetch, then
// batches of 256 rows until one comes back short. This is what the statement sequence itself costs.
void BM_QueryCursor_libpq(benchmark::State& state) {
    Fixture& f = fixture();
    fillForQuery(f);
    const std::string sql = std::string("SELECT id, name, score FROM ") + kSchema + ".queried";
    for (auto _ : state) {
        f.run("BEGIN");
        f.run("DECLARE bench_cursor NO SCROLL CURSOR FOR " + sql);
        PQclear(expectRows(PQexec(f.raw, "FETCH FORWARD 0 FROM bench_cursor")));
        int64_t sum = 0;
        for (int fetched = 256; fetched == 256;) {
            PGresult* r = expectRows(PQexec(f.raw, "FETCH FORWARD 256 FROM bench_cursor"));
            fetched = PQntuples(r);
            for (int i = 0; i < fetched; ++i) {
                sum += std::strtoll(PQgetvalue(r, i, 0), nullptr, 10);
                const std::string name(PQgetvalue(r, i, 1), size_t(PQgetlength(r, i, 1)));
                sum += int64_t(name.size());
                benchmark::DoNotOptimize(std::strtod(PQgetvalue(r, i, 2), nullptr));
            }
            PQclear(r);
        }
        f.run("CLOSE bench_cursor");
        f.run("COMMIT");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertPrepared_CDB(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string target = std::string(kSchema) + ".cdb_rows";
    for (auto _ : state) {
        state.PauseTiming();
        f.run("TRUNCATE " + target);
        state.ResumeTiming();
        f.db.begin();
        for (int i = 0; i < kPreparedRows; ++i)
            f.db.insert(target, f.rows.asVector()[i]);
        f.db.commit();
    }
    state.SetItemsProcessed(state.iterations() * kPreparedRows);
}

// The same rows as text parameters of one statement prepared once per transaction.
void BM_InsertPrepared_libpq(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string target = std::string(kSchema) + ".libpq_rows";
    std::string id, name, score;
    char number[32];
    for (auto _ : state) {
        state.PauseTiming();
        f.run("TRUNCATE " + target);
        state.ResumeTiming();
        f.run("BEGIN");
        PGresult* prepared =
            PQprepare(f.raw, "insert_row",
                      ("INSERT INTO " + target +
                       " (id, name, score) VALUES ($1::bigint, $2::text, $3::double precision)")
                          .c_str(),
                      3, nullptr);
        if (PQresultStatus(prepared) != PGRES_COMMAND_OK) std::abort();
        PQclear(prepared);
        for (int i = 0; i < kPreparedRows; ++i) {
            const vx::cvar& row = f.rows.asVector()[i];
            id = std::to_string(int64_t(row.at("id")));
            name = static_cast<const vx::cstr&>(row.at("name"));
            std::snprintf(number, sizeof number, "%.17g", double(row.at("score")));
            const char* values[] = {id.c_str(), name.c_str(), number};
            PGresult* r = PQexecPrepared(f.raw, "insert_row", 3, values, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) std::abort();
            PQclear(r);
        }
        f.run("COMMIT");
        f.run("DEALLOCATE insert_row");
    }
    state.SetItemsProcessed(state.iterations() * kPreparedRows);
}

// Point queries by an indexed key in autocommit, or all inside one transaction of the run.
void pointQueryCDB(benchmark::State& state, bool inTransaction) {
    Fixture& f = fixture();
    fillForQuery(f);
    const std::string sql = std::string("SELECT id, name, score FROM ") + kSchema + ".queried WHERE id = $1";
    int64_t key = 0;
    if (inTransaction) f.db.begin();
    for (auto _ : state) {
        const vx::cvar row = f.db.get(sql, {vx::cvar(key)});
        if (int64_t(row[0]) != key) std::abort();
        key = (key + 7919) % kRows;
    }
    if (inTransaction) f.db.commit();
    state.SetItemsProcessed(state.iterations());
}

// The same query with its key as a text parameter, each field turned into a number or a string.
void pointQueryLibpq(benchmark::State& state, bool inTransaction) {
    Fixture& f = fixture();
    fillForQuery(f);
    const std::string sql =
        std::string("SELECT id, name, score FROM ") + kSchema + ".queried WHERE id = $1::bigint";
    int64_t key = 0;
    std::string text;
    if (inTransaction) f.run("BEGIN");
    for (auto _ : state) {
        text = std::to_string(key);
        const char* values[] = {text.c_str()};
        PGresult* r = PQexecParams(f.raw, sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) std::abort();
        if (std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10) != key) std::abort();
        const std::string name(PQgetvalue(r, 0, 1), size_t(PQgetlength(r, 0, 1)));
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(std::strtod(PQgetvalue(r, 0, 2), nullptr));
        PQclear(r);
        key = (key + 7919) % kRows;
    }
    if (inTransaction) f.run("COMMIT");
    state.SetItemsProcessed(state.iterations());
}

// The CDB's own statements of an autocommit point query through libpq: BEGIN, the cursor with its key
// bound, the zero-row fetch, the one-row fetch with the close in one exchange, and COMMIT.
void BM_PointQueryCursor_libpq(benchmark::State& state) {
    Fixture& f = fixture();
    fillForQuery(f);
    const std::string declare = "DECLARE bench_point NO SCROLL CURSOR FOR SELECT id, name, score FROM " +
                                std::string(kSchema) + ".queried WHERE id = $1";
    int64_t key = 0;
    std::string text;
    for (auto _ : state) {
        f.run("BEGIN");
        text = std::to_string(key);
        const char* values[] = {text.c_str()};
        PGresult* declared = PQexecParams(f.raw, declare.c_str(), 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(declared) != PGRES_COMMAND_OK) std::abort();
        PQclear(declared);
        PQclear(expectRows(PQexecParams(f.raw, "FETCH FORWARD 0 FROM bench_point", 0, nullptr, nullptr,
                                        nullptr, nullptr, 0)));
        if (!PQsendQuery(f.raw, "FETCH FORWARD 1 FROM bench_point; CLOSE bench_point")) std::abort();
        PGresult* r = expectRows(PQgetResult(f.raw));
        if (PQntuples(r) != 1 || std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10) != key) std::abort();
        const std::string name(PQgetvalue(r, 0, 1), size_t(PQgetlength(r, 0, 1)));
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(std::strtod(PQgetvalue(r, 0, 2), nullptr));
        PQclear(r);
        while (PGresult* rest = PQgetResult(f.raw))
            PQclear(rest);
        f.run("COMMIT");
        key = (key + 7919) % kRows;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PointQuery_CDB(benchmark::State& state) {
    pointQueryCDB(state, false);
}
void BM_PointQuery_libpq(benchmark::State& state) {
    pointQueryLibpq(state, false);
}
void BM_PointQueryInTransaction_CDB(benchmark::State& state) {
    pointQueryCDB(state, true);
}
void BM_PointQueryInTransaction_libpq(benchmark::State& state) {
    pointQueryLibpq(state, true);
}

BENCHMARK(BM_InsertCopy_CDB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertCopy_libpq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Query_CDB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Query_libpq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryCursor_libpq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertPrepared_CDB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertPrepared_libpq)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointQuery_CDB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PointQuery_libpq)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PointQueryCursor_libpq)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PointQueryInTransaction_CDB)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PointQueryInTransaction_libpq)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
