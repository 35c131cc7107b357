// The SQL engine's inserts beside SQLite's (a file database in WAL mode, synchronous=NORMAL): 10^5 and
// 10^6 rows stored in one commit through one parameterised statement, through a batch insert and from
// CSV text; SQLite inserts the same rows in one transaction through a prepared statement, and imports
// the CSV text as its shell's .import does (rows read, then a prepared INSERT in one transaction).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CSVRecords.h"
#include "vx/CSQL.h"
#include "vx/CTempFile.h"

namespace {

namespace fs = std::filesystem;

// Times the same generated rows going into table t through the SQL engine and through SQLite.
// Source builds the rows once per row count, both as values and as CSV text, and source() hands
// the shared copy to each benchmark. Engine and Lite each own a database in a scratch folder and
// put an empty table in place before each timed insert. That preparation runs while the timer is
// paused, so the insert itself is what gets measured.
struct Source {
    struct Row {
        int64_t id, grp;
        double val;
        std::string name;
    };
    std::vector<Row> rows;
    std::string csv;
    explicit Source(int64_t count) {
        // Row 1234 gets grp 234, val 617 and the CSV line "1234,234,617.000000,name 1234", since
        // std::to_string writes a double with six decimals.
        for (int64_t i = 0; i < count; ++i) {
            rows.push_back({i, i % 1000, double(i) * 0.5, "name " + std::to_string(i)});
            csv += std::to_string(i) + "," + std::to_string(i % 1000) + "," +
                   std::to_string(double(i) * 0.5) + ",name " + std::to_string(i) + "\n";
        }
    }
};

// The rows of one benchmark run: its first argument is the row count.
const Source& source(const benchmark::State& state) {
    // Kept for the whole process, so benchmarks with the same row count share one Source. Entries
    // are not erased, which keeps the returned references valid.
    static std::map<int64_t, std::unique_ptr<Source>> made;
    auto& s = made[state.range(0)];
    // Looking up a new count leaves a null pointer in the map, which marks rows that are still to
    // be made.
    if (!s) s = std::make_unique<Source>(state.range(0));
    return *s;
}

// A fresh folder in this run's own temporary folder, which goes with everything in it when the run ends,
// so that runs side by side never meet each other's tables.
std::string scratch(const char* name) {
    static const vx::CTempDir run(vx::cCreateTempDir("", "tessarin_bench_sqlwrite_"));
    const fs::path dir = fs::path(run.path().c_str()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// Both engines run this same text. SQLite derives integer, real and text affinity from these type
// names.
const char* const kCreate = "CREATE TABLE t (id bigint, grp bigint, val double precision, name text)";
const char* const kInsert = "INSERT INTO t VALUES (?, ?, ?, ?)";

// dir is declared before sql because the database path is built from it.
struct Engine {
    std::string dir = scratch("tessarin");
    std::unique_ptr<vx::CSQL> sql = std::make_unique<vx::CSQL>(nullptr, vx::cstr(dir + "/db"), true);
    // A fresh empty table for the next run.
    void reset() { sql->execute("DROP TABLE IF EXISTS t; " + vx::cstr(kCreate)); }
    ~Engine() {
        // Closes the database before its folder is deleted; left to the member's own destruction,
        // it would close only afterwards.
        sql.reset();
        fs::remove_all(dir);
    }
};

// Makes one value per row, itself a list of four in the order of the placeholders in kInsert.
vx::CVector<vx::cvar> batchRows(const Source& source) {
    vx::CVector<vx::cvar> rows;
    rows.reserve(source.rows.size());
    for (const Source::Row& r : source.rows)
        rows.push_back(
            vx::cvar({vx::cvar(r.id), vx::cvar(r.grp), vx::cvar(r.val), vx::cvar(vx::cstr(r.name))}));
    return rows;
}

// Builds one statement with a placeholder group per row, so 100000 rows bring 400000 parameters.
// Text and parameters are ready before the loop, which leaves execute as the timed work.
void BM_TessarinParameters(benchmark::State& state) {
    Engine engine;
    std::string text = "INSERT INTO t VALUES ";
    vx::CVector<vx::cvar> params;
    params.reserve(4 * source(state).rows.size());
    for (const Source::Row& r : source(state).rows) {
        // params is still empty only for the first row, so this test must come before the pushes
        // to place the commas correctly.
        text += params.empty() ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
        params.push_back(vx::cvar(r.id));
        params.push_back(vx::cvar(r.grp));
        params.push_back(vx::cvar(r.val));
        params.push_back(vx::cvar(vx::cstr(r.name)));
    }
    const vx::cstr statement(text);
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
        engine.sql->execute(statement, params);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_TessarinBatch(benchmark::State& state) {
    Engine engine;
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset();
        vx::CVector<vx::cvar> rows = batchRows(source(state));
        state.ResumeTiming();
        engine.sql->insert(kInsert, rows);
    }
    // Iterations times rows, so the reported rate is rows per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_TessarinCSV(benchmark::State& state) {
    Engine engine;
    const vx::cstr csv(source(state).csv);
    for (auto _ : state) {
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
        engine.sql->insertCSV(kInsert, csv, false);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

struct Lite {
    std::string dir = scratch("sqlite");
    sqlite3* db = nullptr;
    void exec(const char* text) {
        if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    Lite() {
        if (sqlite3_open((dir + "/db.sqlite").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    }
    void reset() {
        exec("DROP TABLE IF EXISTS t");
        exec(kCreate);
    }
    // One transaction through one prepared statement; `row` binds the values of row i.
    template <class Bind> void insertAll(size_t count, const Bind& bind) {
        // Without an explicit transaction, SQLite would commit after every single row.
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        for (size_t i = 0; i < count; ++i) {
            bind(insert, i);
            // An INSERT yields no rows, so SQLITE_DONE is the one result that means success.
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
            // The statement must be reset before the next row's values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
    ~Lite() {
        // The connection closes before its files are removed.
        sqlite3_close(db);
        fs::remove_all(dir);
    }
};

void BM_SQLitePrepared(benchmark::State& state) {
    Lite lite;
    const auto& rows = source(state).rows;
    for (auto _ : state) {
        state.PauseTiming();
        lite.reset();
        state.ResumeTiming();
        lite.insertAll(rows.size(), [&](sqlite3_stmt* insert, size_t i) {
            sqlite3_bind_int64(insert, 1, rows[i].id);
            sqlite3_bind_int64(insert, 2, rows[i].grp);
            sqlite3_bind_double(insert, 3, rows[i].val);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call.
            sqlite3_bind_text(insert, 4, rows[i].name.c_str(), int(rows[i].name.size()), SQLITE_TRANSIENT);
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_SQLiteImport(benchmark::State& state) {
    Lite lite;
    for (auto _ : state) {
        state.PauseTiming();
        lite.reset();
        state.ResumeTiming();
        // Parsing is inside the timed part, because insertCSV also starts from the raw text.
        const std::vector<std::vector<std::string>> records = readCSV(source(state).csv);
        lite.insertAll(records.size(), [&](sqlite3_stmt* insert, size_t i) {
            // Fields count from 0 and SQL parameters from 1. Every value is bound as text, and the
            // column affinity turns "1234" into an integer. SQLITE_STATIC avoids a copy, which
            // holds because records outlives insertAll.
            for (int k = 0; k < 4; ++k)
                sqlite3_bind_text(insert, k + 1, records[i][size_t(k)].c_str(),
                                  int(records[i][size_t(k)].size()), SQLITE_STATIC);
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Each Arg becomes state.range(0), the row count that source() looks up.
BENCHMARK(BM_TessarinParameters)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TessarinBatch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TessarinCSV)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLitePrepared)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteImport)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
