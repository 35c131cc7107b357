// The SQL engine beside SQLite (a file database, prepared statements): over a table of 10^5 rows, a
// filtered scan, ORDER BY with LIMIT, DISTINCT, and a join with a table of 10^3 rows; GROUP BY over a
// table of 10^5 rows into 100 and into 10^4 groups; a window function over its 100 partitions, and a
// correlated EXISTS over the big table for 100 rows of the small one. Both read every result value.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "sql/SQL.h"
#include "store/CVarTable.h"

namespace {

namespace fs = std::filesystem;
using Row = vx::CVector<vx::cvar>;

constexpr int64_t kRows = 100000;
constexpr int64_t kSmallRows = 1000;
constexpr int64_t kFewGroups = 100;
constexpr int64_t kManyGroups = 10000;

struct Data {
    struct Big {
        int64_t id, grp, val;
        std::string name;
    };
    std::vector<Big> big;
    struct Grouped {
        int64_t id, few, many, val;
    };
    std::vector<Grouped> grouped;
    Data() {
        std::mt19937_64 random(7);
        for (int64_t i = 0; i < kRows; ++i)
            big.push_back(
                {i, int64_t(random() % kSmallRows), int64_t(random() % kRows), "name " + std::to_string(i)});
        for (int64_t i = 0; i < kRows; ++i)
            grouped.push_back({i, int64_t(random() % kFewGroups), int64_t(random() % kManyGroups),
                               int64_t(random() % 1000)});
    }
};

const Data& data() {
    static const Data d;
    return d;
}

const char* const kQueries[] = {
    "SELECT id, val, name FROM big WHERE val < 10000",
    "SELECT id, val FROM big ORDER BY val DESC, id LIMIT 10",
    "SELECT DISTINCT grp FROM big",
    "SELECT big.id, small.label FROM big JOIN small ON big.grp = small.id WHERE big.val < 10000",
    "SELECT few, count(*), sum(val), max(val) FROM grouped GROUP BY few",
    "SELECT many, count(*), sum(val), max(val) FROM grouped GROUP BY many",
    "SELECT id, sum(val) OVER (PARTITION BY few ORDER BY id) FROM grouped",
    "SELECT id FROM small WHERE id < 100 AND EXISTS (SELECT 1 FROM big WHERE big.grp = small.id AND big.val "
    "< 1000)",
};

std::string scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() / ("tessarin_bench_sql_" + std::string(name));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// Counts the rows and touches every value.
struct Counter : vx::CSQLDelegate {
    uint64_t rows = 0;
    uint64_t values = 0;
    void row(Row& r) override {
        ++rows;
        values += r.size();
        benchmark::DoNotOptimize(r.data());
    }
    void mappedRow(vx::CHashMap<vx::cstr, vx::cvar>&) override { ++rows; }
};

struct Engine {
    std::string dir = scratch("tessarin");
    Counter counter;
    std::unique_ptr<vx::rk::SQL> sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), true);

    void table(const char* name, const std::vector<std::pair<const char*, const char*>>& columns,
               const std::vector<Row>& rows) {
        vx::cvar entry;
        vx::cvar::vector_t fields;
        for (const auto& [column, type] : columns) {
            vx::cvar field;
            field["#"] = vx::cstr(column);
            field["type"] = vx::cstr(type);
            fields.push_back(field);
        }
        entry["fields"] = vx::cvar(fields);
        entry["indices"] = vx::cvar(vx::cvar::vector_t());
        vx::cvar schema = sql->schema;
        schema[vx::cstr(name)] = entry;
        sql->changeSchema(schema, vx::cstr(name), false, true);
        std::unique_ptr<vx::CVarTable<unsigned int>> t(
            vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr(name)));
        for (const Row& row : rows)
            t->insert_(row);
        t->commit();
    }
    Engine() {
        std::vector<Row> big, small;
        for (const Data::Big& b : data().big)
            big.push_back(Row{vx::cvar(), vx::cvar(b.id), vx::cvar(b.grp), vx::cvar(b.val),
                              vx::cvar(vx::cstr(b.name))});
        for (int64_t i = 0; i < kSmallRows; ++i)
            small.push_back(Row{vx::cvar(), vx::cvar(i), vx::cvar(vx::cstr("label " + std::to_string(i)))});
        table("big", {{"id", "i8"}, {"grp", "i8"}, {"val", "i8"}, {"name", "str"}}, big);
        table("small", {{"id", "i8"}, {"label", "str"}}, small);
        std::vector<Row> grouped;
        for (const Data::Grouped& g : data().grouped)
            grouped.push_back(
                Row{vx::cvar(), vx::cvar(g.id), vx::cvar(g.few), vx::cvar(g.many), vx::cvar(g.val)});
        table("grouped", {{"id", "i8"}, {"few", "i8"}, {"many", "i8"}, {"val", "i8"}}, grouped);
    }
    ~Engine() {
        sql.reset();
        fs::remove_all(dir);
    }
};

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
        exec("CREATE TABLE big (id INTEGER, grp INTEGER, val INTEGER, name TEXT);"
             "CREATE TABLE small (id INTEGER, label TEXT); BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO big VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (const Data::Big& b : data().big) {
            sqlite3_bind_int64(insert, 1, b.id);
            sqlite3_bind_int64(insert, 2, b.grp);
            sqlite3_bind_int64(insert, 3, b.val);
            sqlite3_bind_text(insert, 4, b.name.c_str(), int(b.name.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_prepare_v2(db, "INSERT INTO small VALUES (?, ?)", -1, &insert, nullptr);
        for (int64_t i = 0; i < kSmallRows; ++i) {
            const std::string label = "label " + std::to_string(i);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_text(insert, 2, label.c_str(), int(label.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("CREATE TABLE grouped (id INTEGER, few INTEGER, many INTEGER, val INTEGER)");
        sqlite3_prepare_v2(db, "INSERT INTO grouped VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (const Data::Grouped& g : data().grouped) {
            sqlite3_bind_int64(insert, 1, g.id);
            sqlite3_bind_int64(insert, 2, g.few);
            sqlite3_bind_int64(insert, 3, g.many);
            sqlite3_bind_int64(insert, 4, g.val);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
    ~Lite() {
        sqlite3_close(db);
        fs::remove_all(dir);
    }
};

void BM_Tessarin(benchmark::State& state) {
    static Engine engine;
    const char* query = kQueries[state.range(0)];
    for (auto _ : state) {
        engine.counter.rows = 0;
        engine.sql->executeScript(vx::cstr(query));
    }
    state.counters["rows"] = double(engine.counter.rows);
    state.SetLabel(query);
}

void BM_SQLite(benchmark::State& state) {
    static Lite lite;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite.db, kQueries[state.range(0)], -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(lite.db));
    uint64_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
            const int n = sqlite3_column_count(statement);
            for (int i = 0; i < n; ++i)
                if (sqlite3_column_type(statement, i) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(statement, i));
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.counters["rows"] = double(rows);
    state.SetLabel(kQueries[state.range(0)]);
}

// 0 filtered scan, 1 ORDER BY with LIMIT, 2 DISTINCT, 3 join, 4 GROUP BY into 100 groups, 5 GROUP BY
// into 10^4 groups, 6 window function over 100 partitions, 7 correlated EXISTS.
BENCHMARK(BM_Tessarin)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
