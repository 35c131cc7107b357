// The PostgreSQL client beside libpq: a bulk insert of 10^5 rows (COPY) and a query of them (a cursor
// against libpq's single-row mode). The server is the one TESSARIN_POSTGRES names (scripts/test and
// linux.md say how to start one).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vx/CDB.h"

namespace {

constexpr int kRows = 100000;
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
        for (const char* name : {"cdb", "libpq"})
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

void fillForQuery(Fixture& f) {
    static bool filled = false;
    if (filled) return;
    f.run(std::string("TRUNCATE ") + kSchema + ".cdb");
    f.db.insert(std::string(kSchema) + ".cdb", f.rows);
    filled = true;
}

void BM_Query_CDB(benchmark::State& state) {
    Fixture& f = fixture();
    fillForQuery(f);
    const std::string sql = std::string("SELECT id, name, score FROM ") + kSchema + ".cdb";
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
    const std::string sql = std::string("SELECT id, name, score FROM ") + kSchema + ".cdb";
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

BENCHMARK(BM_InsertCopy_CDB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertCopy_libpq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query_CDB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query_libpq)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
