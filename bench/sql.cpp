// The SQL engine beside SQLite (a file database, prepared statements): over a table of 10^5 rows, a
// filtered scan, ORDER BY with LIMIT, DISTINCT, and a join with a table of 10^3 rows; GROUP BY over a
// table of 10^5 rows into 100 and into 10^4 groups; a window function over its 100 partitions, and a
// correlated EXISTS over the big table for 100 rows of the small one, and a scan filtered by LIKE. Both
// read every result value.
// Then over indexed tables of 10^5 and 10^6 rows (a PRIMARY KEY and the same secondary indexes in both,
// SQLite in WAL mode with synchronous=NORMAL): point queries by the key and by a secondary index, a range
// of 100 rows, a correlated avg per row, a 3-table equi-join with GROUP BY, ORDER BY with LIMIT, the fact
// table joined with GROUP BY to a dimension of 100 rows, one of 10^4 rows and both, and EXISTS on a
// UNIQUE column; over the same tables of 10^4 and 10^5 rows, shapes that run a subquery or a join per row
// unless the engine keeps an uncorrelated result, probes a computed key or keeps a true EXISTS answer;
// three TPC-H-like shapes over 10^5 and 10^6 rows (a join with two filtered dimensions grouped by text,
// a filtered scan summing a product, a text equality with a LIKE prefix); and
// the load of such a table of 10^5 and 10^6 rows, from values (the batch insert beside a prepared INSERT
// in one transaction) and from CSV text (beside the rows read, then inserted, as SQLite's shell imports);
// one INSERT, and one UPDATE or DELETE by the key, a UNIQUE column, a range of 10 keys or a text no index
// serves, each committed on its own in a keyed table of 10^5 and 10^6 rows, and by the key in a table
// without other indexes, each with its time over SQLite's; the INSERT and the UPDATE by
// the key also for some seconds, through the engine's periodic saves, with the longest statement of each;
// one INSERT, SELECT, UPDATE or DELETE under a key of two columns; and one row of a table of 10^3 counters
// bumped 5 x 10^4 times, through SQL and through a `vx::CVarTable` handle.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "CSVRecords.h"
#include "sql/SQL.h"
#include "store/CVarTable.h"
#include "vx/CTempFile.h"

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
    "SELECT id, name FROM big WHERE name LIKE '%99%'",
};

// This run's own temporary folder, which goes with everything in it when the run ends. Made before any
// engine, so that it goes after all of them, whose databases save into it as they close.
const vx::CTempDir runFolder(vx::cCreateTempDir("", "tessarin_bench_sql_"));

// A fresh folder in the run's folder, so that runs side by side never meet each other's tables.
std::string scratch(const char* name) {
    const fs::path dir = fs::path(runFolder.path().c_str()) / name;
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

// ---- indexed tables ----
// items (id PRIMARY KEY, code a permutation of the ids, indexed, grp = id % 1000 indexed, val, name);
// customers (id PRIMARY KEY, region of 10); sales (id PRIMARY KEY, item, customer, amount, part of the 100
// parts, supplier of the 10^4 suppliers); parts (id PRIMARY KEY, kind of 10); suppliers (id PRIMARY KEY,
// nation of 25).

struct IndexedData {
    int64_t rows;
    std::vector<int64_t> codes;
    explicit IndexedData(int64_t n) : rows(n), codes(size_t(n)) {
        for (int64_t i = 0; i < n; ++i)
            codes[size_t(i)] = i;
        std::shuffle(codes.begin(), codes.end(), std::mt19937_64(11));
    }
    int64_t customers() const { return rows / 100; }
    static constexpr int64_t kParts = 100;
    static constexpr int64_t kSuppliers = 10000;
    int64_t val(int64_t i) const { return (i * 7919) % 10007; }

    // The TPC-H-like tables: lineitem (rows), part (100), supplier (10^4).
    static std::string date(int64_t k) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", int(1992 + k % 7), int(1 + k / 7 % 12),
                      int(1 + k / 84 % 28));
        return text;
    }
    int64_t partKey(int64_t i) const { return codes[size_t(i)] % kParts; }
    int64_t suppKey(int64_t i) const { return codes[size_t(i)] % kSuppliers; }
    static int64_t quantity(int64_t i) { return i * 7 % 50 + 1; }
    static double price(int64_t i) { return 900 + double(i * 13 % 10000) / 10; }
    static double discount(int64_t i) { return double(i % 11) / 100; }
    static std::string shipdate(int64_t i) { return date(i * 37); }
    static std::string flag(int64_t i) { return std::string(1, "ANR"[i % 3]); }
    static std::string comment(int64_t i) {
        static const char* const words[] = {"furiously", "carefully", "quickly", "blithely", "fluffily"};
        return std::string(words[i * 7 % 5]) + " " + std::to_string(i % 100);
    }
    static int64_t size(int64_t i) { return i * 17 % 50; }
    static std::string since(int64_t i) { return date(i * 31); }
    static std::string nation(int64_t i) { return "nation " + std::to_string(i % 25); }
};

// One query with a parameter that each iteration changes (-1 for none).
struct IndexedQuery {
    const char* text;
    int64_t span;
};
const IndexedQuery kIndexedQueries[] = {
    {"SELECT id, val, name FROM items WHERE id = ?", 1},
    {"SELECT id, val, name FROM items WHERE code = ?", 1},
    {"SELECT id, val FROM items WHERE id BETWEEN ? AND ?", 100},
    {"SELECT o.id, (SELECT avg(i.val) FROM items AS i WHERE i.grp = o.grp) FROM items AS o WHERE o.id < "
     "10000",
     -1},
    {"SELECT c.region, count(*), sum(s.amount), max(i.val) FROM sales AS s JOIN items AS i ON i.id = s.item "
     "JOIN customers AS c ON c.id = s.customer GROUP BY c.region",
     -1},
    {"SELECT id, val FROM items ORDER BY val DESC, id LIMIT 10", -1},
    {"SELECT p.kind, count(*), sum(s.amount) FROM sales AS s JOIN parts AS p ON p.id = s.part GROUP BY "
     "p.kind",
     -1},
    {"SELECT u.nation, count(*), sum(s.amount) FROM sales AS s JOIN suppliers AS u ON u.id = s.supplier "
     "GROUP BY u.nation",
     -1},
    {"SELECT p.kind, u.nation, count(*) FROM sales AS s JOIN parts AS p ON p.id = s.part JOIN suppliers AS u "
     "ON u.id = s.supplier GROUP BY p.kind, u.nation",
     -1},
    {"SELECT count(*) FROM items AS i WHERE EXISTS (SELECT 1 FROM sales AS s WHERE s.id = i.code)", -1},
};

// The storage type of a column of the indexed tables by its name: i8 unless named here.
const char* columnType(const std::string& column) {
    static const std::map<std::string, const char*> named = {
        {"name", "str"},     {"comment", "str"}, {"flag", "str"}, {"since", "str"},
        {"shipdate", "str"}, {"nation", "str"},  {"price", "f8"}, {"discount", "f8"},
    };
    const auto found = named.find(column);
    return found == named.end() ? "i8" : found->second;
}

// A stored table with id as its PRIMARY KEY and an index per entry of `indices`.
void createIndexed(vx::rk::SQL& sql, const char* name, const std::vector<const char*>& columns,
                   const std::vector<const char*>& indices) {
    vx::cvar entry;
    vx::cvar::vector_t fields, indexList;
    for (const char* column : columns) {
        vx::cvar field;
        field["#"] = vx::cstr(column);
        field["type"] = vx::cstr(columnType(column));
        if (std::string(column) == "id") {
            field["unique"] = true;
            field["notNull"] = true;
        }
        fields.push_back(field);
    }
    for (const char* index : indices)
        indexList.push_back(vx::cvar(vx::cstr(index)));
    entry["fields"] = vx::cvar(fields);
    entry["indices"] = vx::cvar(indexList);
    vx::cvar schema = sql.schema;
    schema[vx::cstr(name)] = entry;
    sql.changeSchema(schema, vx::cstr(name), false, true);
}

struct IndexedEngine {
    std::string dir;
    Counter counter;
    std::unique_ptr<vx::rk::SQL> sql;

    void table(const char* name, const std::vector<const char*>& columns,
               const std::vector<const char*>& indices, int64_t count,
               const std::function<Row(int64_t)>& make) {
        createIndexed(*sql, name, columns, indices);
        std::unique_ptr<vx::CVarTable<unsigned int>> t(
            vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr(name)));
        for (int64_t i = 0; i < count; ++i)
            t->insertRow_(make(i));
        t->commit();
    }
    explicit IndexedEngine(const IndexedData& d) {
        dir = scratch(("tessarin_indexed_" + std::to_string(d.rows)).c_str());
        sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), true);
        sql->indexAccess = true;
        sql->cacheSubqueries = true;
        table("items", {"id", "code", "grp", "val", "name"}, {"id", "code", "grp"}, d.rows, [&](int64_t i) {
            return Row{
                vx::cvar(),         vx::cvar(i),        vx::cvar(d.codes[size_t(i)]),
                vx::cvar(i % 1000), vx::cvar(d.val(i)), vx::cvar(vx::cstr("name " + std::to_string(i)))};
        });
        table("customers", {"id", "region"}, {"id"}, d.customers(), [&](int64_t i) {
            return Row{vx::cvar(), vx::cvar(i), vx::cvar(i % 10)};
        });
        table("sales", {"id", "item", "customer", "amount", "part", "supplier"}, {"id"}, d.rows,
              [&](int64_t i) {
                  return Row{vx::cvar(),
                             vx::cvar(i),
                             vx::cvar(d.codes[size_t(i)]),
                             vx::cvar(i % d.customers()),
                             vx::cvar(i % 100),
                             vx::cvar(d.codes[size_t(i)] % IndexedData::kParts),
                             vx::cvar(d.codes[size_t(i)] % IndexedData::kSuppliers)};
              });
        table("parts", {"id", "kind"}, {"id"}, IndexedData::kParts, [&](int64_t i) {
            return Row{vx::cvar(), vx::cvar(i), vx::cvar(i % 10)};
        });
        table("suppliers", {"id", "nation"}, {"id"}, IndexedData::kSuppliers, [&](int64_t i) {
            return Row{vx::cvar(), vx::cvar(i), vx::cvar(i % 25)};
        });
    }
    // The TPC-H-like tables, made on first use.
    bool shapes = false;
    void shapeTables(const IndexedData& d) {
        if (shapes) return;
        shapes = true;
        const auto text = [](const std::string& s) { return vx::cvar(vx::cstr(s)); };
        table("lineitem",
              {"id", "partkey", "suppkey", "quantity", "price", "discount", "shipdate", "flag", "comment"},
              {"id"}, d.rows, [&](int64_t i) {
                  return Row{vx::cvar(),
                             vx::cvar(i),
                             vx::cvar(d.partKey(i)),
                             vx::cvar(d.suppKey(i)),
                             vx::cvar(IndexedData::quantity(i)),
                             vx::cvar(IndexedData::price(i)),
                             vx::cvar(IndexedData::discount(i)),
                             text(IndexedData::shipdate(i)),
                             text(IndexedData::flag(i)),
                             text(IndexedData::comment(i))};
              });
        table("part", {"id", "size", "name"}, {"id"}, IndexedData::kParts, [&](int64_t i) {
            return Row{vx::cvar(), vx::cvar(i), vx::cvar(IndexedData::size(i)),
                       text("part " + std::to_string(i))};
        });
        table("supplier", {"id", "since", "nation"}, {"id"}, IndexedData::kSuppliers, [&](int64_t i) {
            return Row{vx::cvar(), vx::cvar(i), text(IndexedData::since(i)), text(IndexedData::nation(i))};
        });
    }
    ~IndexedEngine() {
        sql.reset();
        fs::remove_all(dir);
    }
};

struct IndexedLite {
    std::string dir;
    sqlite3* db = nullptr;
    void exec(const char* text) {
        if (sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    template <class Bind> void fill(const char* insert, int64_t count, const Bind& bind) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, insert, -1, &statement, nullptr);
        for (int64_t i = 0; i < count; ++i) {
            bind(statement, i);
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
    IndexedLite() = default;
    explicit IndexedLite(const IndexedData& d) {
        dir = scratch(("sqlite_indexed_" + std::to_string(d.rows)).c_str());
        if (sqlite3_open((dir + "/db.sqlite").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE items (id INTEGER PRIMARY KEY, code INTEGER, grp INTEGER, val INTEGER, name TEXT);"
             "CREATE TABLE customers (id INTEGER PRIMARY KEY, region INTEGER);"
             "CREATE TABLE sales (id INTEGER PRIMARY KEY, item INTEGER, customer INTEGER, amount INTEGER,"
             " part INTEGER, supplier INTEGER);"
             "CREATE TABLE parts (id INTEGER PRIMARY KEY, kind INTEGER);"
             "CREATE TABLE suppliers (id INTEGER PRIMARY KEY, nation INTEGER);"
             "CREATE INDEX items_code ON items (code); CREATE INDEX items_grp ON items (grp); BEGIN");
        fill("INSERT INTO items VALUES (?, ?, ?, ?, ?)", d.rows, [&](sqlite3_stmt* s, int64_t i) {
            const std::string name = "name " + std::to_string(i);
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, d.codes[size_t(i)]);
            sqlite3_bind_int64(s, 3, i % 1000);
            sqlite3_bind_int64(s, 4, d.val(i));
            sqlite3_bind_text(s, 5, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        });
        fill("INSERT INTO customers VALUES (?, ?)", d.customers(), [&](sqlite3_stmt* s, int64_t i) {
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, i % 10);
        });
        fill("INSERT INTO sales VALUES (?, ?, ?, ?, ?, ?)", d.rows, [&](sqlite3_stmt* s, int64_t i) {
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, d.codes[size_t(i)]);
            sqlite3_bind_int64(s, 3, i % d.customers());
            sqlite3_bind_int64(s, 4, i % 100);
            sqlite3_bind_int64(s, 5, d.codes[size_t(i)] % IndexedData::kParts);
            sqlite3_bind_int64(s, 6, d.codes[size_t(i)] % IndexedData::kSuppliers);
        });
        fill("INSERT INTO parts VALUES (?, ?)", IndexedData::kParts, [&](sqlite3_stmt* s, int64_t i) {
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, i % 10);
        });
        fill("INSERT INTO suppliers VALUES (?, ?)", IndexedData::kSuppliers, [&](sqlite3_stmt* s, int64_t i) {
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, i % 25);
        });
        exec("COMMIT; ANALYZE");
    }
    bool shapes = false;
    void shapeTables(const IndexedData& d) {
        if (shapes) return;
        shapes = true;
        const auto bindText = [](sqlite3_stmt* s, int at, const std::string& text) {
            sqlite3_bind_text(s, at, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
        };
        exec("CREATE TABLE lineitem (id INTEGER PRIMARY KEY, partkey INTEGER, suppkey INTEGER, quantity "
             "INTEGER,"
             " price REAL, discount REAL, shipdate TEXT, flag TEXT, comment TEXT);"
             "CREATE TABLE part (id INTEGER PRIMARY KEY, size INTEGER, name TEXT);"
             "CREATE TABLE supplier (id INTEGER PRIMARY KEY, since TEXT, nation TEXT); BEGIN");
        fill("INSERT INTO lineitem VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", d.rows,
             [&](sqlite3_stmt* s, int64_t i) {
                 sqlite3_bind_int64(s, 1, i);
                 sqlite3_bind_int64(s, 2, d.partKey(i));
                 sqlite3_bind_int64(s, 3, d.suppKey(i));
                 sqlite3_bind_int64(s, 4, IndexedData::quantity(i));
                 sqlite3_bind_double(s, 5, IndexedData::price(i));
                 sqlite3_bind_double(s, 6, IndexedData::discount(i));
                 bindText(s, 7, IndexedData::shipdate(i));
                 bindText(s, 8, IndexedData::flag(i));
                 bindText(s, 9, IndexedData::comment(i));
             });
        fill("INSERT INTO part VALUES (?, ?, ?)", IndexedData::kParts, [&](sqlite3_stmt* s, int64_t i) {
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, IndexedData::size(i));
            bindText(s, 3, "part " + std::to_string(i));
        });
        fill("INSERT INTO supplier VALUES (?, ?, ?)", IndexedData::kSuppliers,
             [&](sqlite3_stmt* s, int64_t i) {
                 sqlite3_bind_int64(s, 1, i);
                 bindText(s, 2, IndexedData::since(i));
                 bindText(s, 3, IndexedData::nation(i));
             });
        exec("COMMIT; ANALYZE");
    }
    ~IndexedLite() {
        sqlite3_close(db);
        fs::remove_all(dir);
    }
};

const IndexedData& indexedData(int64_t rows) {
    static std::map<int64_t, std::unique_ptr<IndexedData>> made;
    auto& d = made[rows];
    if (!d) d = std::make_unique<IndexedData>(rows);
    return *d;
}

// The key of iteration n: spread over the table, the same sequence in both engines.
int64_t keyOf(uint64_t n, int64_t rows, int64_t span) {
    return int64_t((n * 2654435761u) % uint64_t(rows - span + 1));
}

// Shapes that run a subquery or a join per row unless the engine keeps the subquery's result, probes a
// key computed from the row, or keeps a true EXISTS answer for a repeated outer value.
const IndexedQuery kPerRowQueries[] = {
    {"SELECT count(*) FROM items WHERE val = (SELECT max(z.val) FROM items AS z)", -1},
    {"SELECT count(*) FROM items WHERE val IN (SELECT z.val FROM items AS z WHERE z.id < 1000)", -1},
    {"SELECT count(*), sum(b.val) FROM items AS a JOIN items AS b ON b.id = a.id + 1", -1},
    {"SELECT count(*) FROM items AS a WHERE EXISTS (SELECT 1 FROM sales AS z WHERE z.id = a.code + 5000)",
     -1},
    {"SELECT count(*) FROM items AS a WHERE EXISTS (SELECT 1 FROM parts AS z WHERE z.kind = a.grp AND z.id > "
     "50)",
     -1},
    // Every group's EXISTS is true after half its rows: kept, it is read once per group.
    {"SELECT count(*) FROM items AS a WHERE EXISTS (SELECT 1 FROM items AS z WHERE z.grp = a.grp AND z.id > "
     "(SELECT count(*) FROM items) / 2)",
     -1},
};

// TPC-H-like shapes over lineitem: a join with a filtered dimension of 100 rows and one of 10^4 rows
// grouped by a text column of the larger; a scan filtered by a text date range, a float BETWEEN and an
// integer bound, counting the rows and summing a product; an equality on a one-letter text column with a
// LIKE prefix on another.
const IndexedQuery kShapeQueries[] = {
    {"SELECT s.nation, count(*), sum(l.price) FROM lineitem AS l JOIN part AS p ON p.id = l.partkey JOIN "
     "supplier AS s ON s.id = l.suppkey WHERE p.size < 10 AND s.since >= '1995-01-01' AND s.since < "
     "'1996-01-01' GROUP BY s.nation",
     -1},
    {"SELECT count(*), sum(price * discount) FROM lineitem WHERE shipdate >= '1994-01-01' AND shipdate < "
     "'1995-01-01' AND discount BETWEEN 0.05 AND 0.07 AND quantity < 24",
     -1},
    {"SELECT count(*), sum(price) FROM lineitem WHERE flag = 'R' AND comment LIKE 'fur%'", -1},
};

IndexedEngine& indexedEngine(int64_t rows) {
    static std::map<int64_t, std::unique_ptr<IndexedEngine>> engines;
    auto& engine = engines[rows];
    if (!engine) engine = std::make_unique<IndexedEngine>(indexedData(rows));
    return *engine;
}

IndexedLite& indexedLite(int64_t rows) {
    static std::map<int64_t, std::unique_ptr<IndexedLite>> lites;
    auto& lite = lites[rows];
    if (!lite) lite = std::make_unique<IndexedLite>(indexedData(rows));
    return *lite;
}

void runTessarinIndexed(benchmark::State& state, const IndexedQuery& query) {
    const int64_t rows = state.range(1);
    IndexedEngine* const engine = &indexedEngine(rows);
    const vx::cstr text(query.text);
    const bool bound = query.span > 0;
    uint64_t n = 0;
    for (auto _ : state) {
        engine->counter.rows = 0;
        if (bound) {
            const int64_t key = keyOf(n++, rows, query.span);
            engine->sql->executeBound(
                text, query.span > 1 ? vx::CVector<vx::cvar>{vx::cvar(key), vx::cvar(key + query.span - 1)}
                                     : vx::CVector<vx::cvar>{vx::cvar(key)});
        } else {
            engine->sql->executeScript(text);
        }
    }
    state.counters["rows"] = double(engine->counter.rows);
    state.SetLabel(query.text);
}

void runSQLiteIndexed(benchmark::State& state, const IndexedQuery& query) {
    const int64_t rows = state.range(1);
    IndexedLite* const lite = &indexedLite(rows);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite->db, query.text, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(lite->db));
    uint64_t n = 0, found = 0;
    for (auto _ : state) {
        if (query.span > 0) {
            const int64_t key = keyOf(n++, rows, query.span);
            sqlite3_bind_int64(statement, 1, key);
            if (query.span > 1) sqlite3_bind_int64(statement, 2, key + query.span - 1);
        }
        found = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++found;
            const int columns = sqlite3_column_count(statement);
            for (int i = 0; i < columns; ++i)
                if (sqlite3_column_type(statement, i) == SQLITE_TEXT)
                    benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
                else
                    benchmark::DoNotOptimize(sqlite3_column_int64(statement, i));
        }
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.counters["rows"] = double(found);
    state.SetLabel(query.text);
}

void BM_TessarinIndexed(benchmark::State& state) {
    runTessarinIndexed(state, kIndexedQueries[state.range(0)]);
}
void BM_SQLiteIndexed(benchmark::State& state) {
    runSQLiteIndexed(state, kIndexedQueries[state.range(0)]);
}
void BM_TessarinShape(benchmark::State& state) {
    indexedEngine(state.range(1)).shapeTables(indexedData(state.range(1)));
    runTessarinIndexed(state, kShapeQueries[state.range(0)]);
}
void BM_SQLiteShape(benchmark::State& state) {
    indexedLite(state.range(1)).shapeTables(indexedData(state.range(1)));
    runSQLiteIndexed(state, kShapeQueries[state.range(0)]);
}
void BM_TessarinPerRow(benchmark::State& state) {
    runTessarinIndexed(state, kPerRowQueries[state.range(0)]);
}
void BM_SQLitePerRow(benchmark::State& state) {
    runSQLiteIndexed(state, kPerRowQueries[state.range(0)]);
}

// Each of `count` queries over each row count, the SQLite case right before its peer so that both meet
// the same load of the machine.
void registerBeside(const char* lite, void (*liteCase)(benchmark::State&), const char* ours,
                    void (*oursCase)(benchmark::State&), size_t count, std::initializer_list<int64_t> sizes) {
    for (int64_t rows : sizes)
        for (int64_t q = 0; q < int64_t(count); ++q) {
            benchmark::RegisterBenchmark(lite, liteCase)->Args({q, rows})->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(ours, oursCase)->Args({q, rows})->Unit(benchmark::kMicrosecond);
        }
}

// The indexed queries over 10^5 and 10^6 rows, the per-row shapes over 10^4 and 10^5 rows of the same
// tables, and the TPC-H-like shapes over 10^5 and 10^6 rows.
const bool indexedRegistered = [] {
    registerBeside("BM_SQLiteIndexed", BM_SQLiteIndexed, "BM_TessarinIndexed", BM_TessarinIndexed,
                   std::size(kIndexedQueries), {100000, 1000000});
    registerBeside("BM_SQLitePerRow", BM_SQLitePerRow, "BM_TessarinPerRow", BM_TessarinPerRow,
                   std::size(kPerRowQueries), {10000, 100000});
    registerBeside("BM_SQLiteShape", BM_SQLiteShape, "BM_TessarinShape", BM_TessarinShape,
                   std::size(kShapeQueries), {100000, 1000000});
    return true;
}();

// ---- loading an indexed table ----
// load (id PRIMARY KEY, code indexed, grp indexed, val, name), empty before each run.

const char* const kLoadInsert = "INSERT INTO load VALUES (?, ?, ?, ?, ?)";

struct LoadSource {
    std::vector<Row> rows;
    std::string csv;
    explicit LoadSource(const IndexedData& d) {
        for (int64_t i = 0; i < d.rows; ++i) {
            const std::string name = "name " + std::to_string(i);
            rows.push_back(Row{vx::cvar(i), vx::cvar(d.codes[size_t(i)]), vx::cvar(i % 1000),
                               vx::cvar(d.val(i)), vx::cvar(vx::cstr(name))});
            csv += std::to_string(i) + "," + std::to_string(d.codes[size_t(i)]) + "," +
                   std::to_string(i % 1000) + "," + std::to_string(d.val(i)) + "," + name + "\n";
        }
    }
};

const LoadSource& loadSource(int64_t rows) {
    static std::map<int64_t, std::unique_ptr<LoadSource>> made;
    auto& s = made[rows];
    if (!s) s = std::make_unique<LoadSource>(indexedData(rows));
    return *s;
}

// 0: the batch insert of values; 1: CSV text.
void BM_TessarinLoad(benchmark::State& state) {
    const LoadSource& source = loadSource(state.range(1));
    const std::string dir = scratch("tessarin_load");
    Counter counter;
    auto sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), true);
    for (auto _ : state) {
        state.PauseTiming();
        sql->executeScript("DROP TABLE IF EXISTS load");
        createIndexed(*sql, "load", {"id", "code", "grp", "val", "name"}, {"id", "code", "grp"});
        vx::CVector<vx::cvar> rows;
        if (state.range(0) == 0) {
            rows.reserve(source.rows.size());
            for (const Row& row : source.rows)
                rows.push_back(vx::cvar(row));
        }
        state.ResumeTiming();
        if (state.range(0) == 1)
            sql->insertCSV(vx::cstr(kLoadInsert), vx::cstr(source.csv), false);
        else
            sql->insertRows(vx::cstr(kLoadInsert), rows);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetLabel(state.range(0) == 0 ? "batch insert" : "CSV import");
    sql.reset();
    fs::remove_all(dir);
}

void BM_SQLiteLoad(benchmark::State& state) {
    const LoadSource& source = loadSource(state.range(1));
    IndexedLite lite(indexedData(100));
    for (auto _ : state) {
        state.PauseTiming();
        lite.exec("DROP TABLE IF EXISTS load; CREATE TABLE load (id INTEGER PRIMARY KEY, code INTEGER, grp "
                  "INTEGER, val INTEGER, name TEXT); CREATE INDEX load_code ON load (code); "
                  "CREATE INDEX load_grp ON load (grp)");
        state.ResumeTiming();
        lite.exec("BEGIN");
        if (state.range(0) == 0) {
            lite.fill(kLoadInsert, int64_t(source.rows.size()), [&](sqlite3_stmt* s, int64_t i) {
                const Row& row = source.rows[size_t(i)];
                for (int k = 0; k < 4; ++k)
                    sqlite3_bind_int64(s, k + 1, int64_t(row[size_t(k)]));
                const vx::cstr& name = static_cast<const vx::cstr&>(row[4].deref());
                sqlite3_bind_text(s, 5, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            });
        } else {
            const std::vector<std::vector<std::string>> records = readCSV(source.csv);
            lite.fill(kLoadInsert, int64_t(records.size()), [&](sqlite3_stmt* s, int64_t i) {
                for (int k = 0; k < 5; ++k) {
                    const std::string& field = records[size_t(i)][size_t(k)];
                    sqlite3_bind_text(s, k + 1, field.c_str(), int(field.size()), SQLITE_STATIC);
                }
            });
        }
        lite.exec("COMMIT");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
    state.SetLabel(state.range(0) == 0 ? "prepared insert" : "CSV import");
}

void loadArguments(benchmark::internal::Benchmark* b) {
    for (int64_t rows : {100000, 1000000})
        for (int64_t mode : {0, 1})
            b->Args({mode, rows});
}
BENCHMARK(BM_TessarinLoad)->Apply(loadArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLoad)->Apply(loadArguments)->Unit(benchmark::kMillisecond);

// ---- one INSERT into a keyed table ----
// keyed (id PRIMARY KEY, grp, val, name) of 10^5 and 10^6 rows; each iteration stores one new row by a
// parameterised INSERT committed on its own. The engine's UNIQUE check of the key probes the key's index
// (mode 0) or scans the table (mode 1, index access off); SQLite commits each row in WAL mode.

const char* const kKeyedInsert = "INSERT INTO keyed VALUES (?, ?, ?, ?)";

// The longest single statement of a run, as the counter "longest_ms": the wait that a background save
// adds to the statement it meets shows here.
struct LongestStatement {
    double seconds = 0;
    template <class F> void time(const F& statement) {
        const auto start = std::chrono::steady_clock::now();
        statement();
        seconds = std::max(seconds,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    void report(benchmark::State& state) const { state.counters["longest_ms"] = seconds * 1000; }
};

void BM_TessarinInsertOne(benchmark::State& state) {
    const int64_t rows = state.range(1);
    Counter counter;
    const std::string dir = scratch(("tessarin_keyed_" + std::to_string(rows)).c_str());
    {
        {
            vx::rk::SQL loading(&counter, vx::cstr(dir + "/db"), true);
            createIndexed(loading, "keyed", {"id", "grp", "val", "name"}, {"id"});
            std::unique_ptr<vx::CVarTable<unsigned int>> t(
                vx::CVarTable<unsigned int>::open(loading.database, loading.schema, vx::cstr("keyed")));
            for (int64_t i = 0; i < rows; ++i)
                t->insertRow_(Row{vx::cvar(), vx::cvar(i), vx::cvar(i % 1000), vx::cvar(i * 7 % 1000),
                                  vx::cvar(vx::cstr("name " + std::to_string(i)))});
            t->commit();
        }
        // Reopened after the load's save, its pages read once: the statements' saves write what they change.
        vx::rk::SQL sql(&counter, vx::cstr(dir + "/db"), false);
        sql.executeScript("SELECT count(*) FROM keyed WHERE val < 0");
        sql.indexAccess = state.range(0) == 0;
        int64_t next = rows;
        LongestStatement longest;
        for (auto _ : state) {
            longest.time([&] {
                sql.executeBound(kKeyedInsert, vx::CVector<vx::cvar>{vx::cvar(next), vx::cvar(next % 1000),
                                                                     vx::cvar(next * 7 % 1000),
                                                                     vx::cvar(vx::cstr("new row"))});
            });
            ++next;
        }
        longest.report(state);
    }
    fs::remove_all(dir);
    state.SetLabel(state.range(0) == 0 ? "key checked through its index" : "key checked by a scan");
}

void BM_SQLiteInsertOne(benchmark::State& state) {
    const int64_t rows = state.range(1);
    IndexedLite lite;
    lite.dir = scratch(("sqlite_keyed_" + std::to_string(rows)).c_str());
    if (sqlite3_open((lite.dir + "/db.sqlite").c_str(), &lite.db) != SQLITE_OK)
        throw std::runtime_error("sqlite open");
    lite.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
              "CREATE TABLE keyed (id INTEGER PRIMARY KEY, grp INTEGER, val INTEGER, name TEXT); BEGIN");
    lite.fill(kKeyedInsert, rows, [&](sqlite3_stmt* s, int64_t i) {
        const std::string name = "name " + std::to_string(i);
        sqlite3_bind_int64(s, 1, i);
        sqlite3_bind_int64(s, 2, i % 1000);
        sqlite3_bind_int64(s, 3, i * 7 % 1000);
        sqlite3_bind_text(s, 4, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
    });
    lite.exec("COMMIT");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(lite.db, kKeyedInsert, -1, &insert, nullptr);
    int64_t next = rows;
    for (auto _ : state) {
        sqlite3_bind_int64(insert, 1, next);
        sqlite3_bind_int64(insert, 2, next % 1000);
        sqlite3_bind_int64(insert, 3, next * 7 % 1000);
        sqlite3_bind_text(insert, 4, "new row", -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(lite.db));
        sqlite3_reset(insert);
        ++next;
    }
    sqlite3_finalize(insert);
}

void insertOneArguments(benchmark::internal::Benchmark* b) {
    for (int64_t rows : {100000, 1000000})
        b->Args({0, rows});
}
void insertOneScanArguments(benchmark::internal::Benchmark* b) {
    for (int64_t rows : {100000, 1000000})
        b->Args({1, rows});
}
BENCHMARK(BM_TessarinInsertOne)
    ->Apply(insertOneArguments)
    ->Apply(insertOneScanArguments)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteInsertOne)->Apply(insertOneArguments)->Unit(benchmark::kMicrosecond);
// The same for some seconds, so that the engine's periodic saves (one a second) fall in the run.
constexpr double kSustainedSeconds = 4;
BENCHMARK(BM_TessarinInsertOne)
    ->Apply(insertOneArguments)
    ->MinTime(kSustainedSeconds)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteInsertOne)
    ->Apply(insertOneArguments)
    ->MinTime(kSustainedSeconds)
    ->Unit(benchmark::kMicrosecond);

// ---- one row changed many times ----
// c (id PRIMARY KEY, n) of 10^3 rows; each iteration bumps row 7 with `UPDATE c SET n = n + 1 WHERE id =
// ?`, committed on its own. Each case measures a window of 10^3 updates after `before` earlier ones (0
// for the first window, 49,000 for the last of 5 x 10^4), a third after the database is closed and
// opened again (its first reads load the pages) and a fourth after that; then a SELECT of that row
// beside one of a row never changed. The same counter through
// a `vx::CVarTable` handle: the row read by its key, replaced and committed, and through SQL in a table
// keyed by text. SQLite commits each statement in WAL mode.

constexpr int64_t kCounterRows = 1000;
constexpr int64_t kCounterWindow = 1000;
constexpr int64_t kHotRow = 7, kColdRow = 500;
const char* const kCounterUpdate = "UPDATE c SET n = n + 1 WHERE id = ?";
const char* const kCounterSelect = "SELECT n FROM c WHERE id = ?";

// The text key of counter i: "k" and the number (appended, as GCC 12 warns on a prefix inserted
// into a temporary).
vx::cvar counterKey(int64_t i) {
    std::string key = "k";
    key += std::to_string(i);
    return vx::cvar(vx::cstr(key));
}

// The engine's counter table, kept from case to case: c (id INTEGER PRIMARY KEY, n), or with `Text`
// c (code TEXT PRIMARY KEY, n) whose row i is keyed "k" and i; `updates` counts the bumps so far.
template <bool Text> struct CounterSQL {
    static constexpr const char* kKeyColumn = Text ? "code" : "id";
    std::string dir = scratch(Text ? "tessarin_counter_text" : "tessarin_counter");
    Counter counter;
    std::unique_ptr<vx::rk::SQL> sql;
    int64_t updates = 0;
    static vx::cvar key(int64_t i) { return Text ? counterKey(i) : vx::cvar(i); }
    static std::string statement(const char* head) { return head + std::string(kKeyColumn) + " = ?"; }
    CounterSQL() {
        open(true);
        sql->executeScript(vx::cstr("CREATE TABLE c (" + std::string(kKeyColumn) +
                                    (Text ? " TEXT" : " INTEGER") + " PRIMARY KEY, n INTEGER)"));
        std::unique_ptr<vx::CVarTable<unsigned int>> t(
            vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr("c")));
        for (int64_t i = 0; i < kCounterRows; ++i)
            t->insertRow_(Row{vx::cvar(), key(i), vx::cvar(int64_t(0))});
        t->commit();
    }
    void open(bool create) {
        sql.reset();
        sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), create);
    }
    void reopen() { open(false); }
    void update() {
        static const std::string bump = statement("UPDATE c SET n = n + 1 WHERE ");
        sql->executeBound(bump.c_str(), vx::CVector<vx::cvar>{key(kHotRow)});
        ++updates;
    }
};
using CounterEngine = CounterSQL<false>;
using CounterTextEngine = CounterSQL<true>;

struct CounterLite : IndexedLite {
    sqlite3_stmt* bump = nullptr;
    sqlite3_stmt* read = nullptr;
    int64_t updates = 0;
    CounterLite() {
        dir = scratch("sqlite_counter");
        if (sqlite3_open((dir + "/db.sqlite").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER); BEGIN");
        fill("INSERT INTO c VALUES (?, 0)", kCounterRows,
             [](sqlite3_stmt* s, int64_t i) { sqlite3_bind_int64(s, 1, i); });
        exec("COMMIT");
        prepare();
    }
    void prepare() {
        sqlite3_prepare_v2(db, kCounterUpdate, -1, &bump, nullptr);
        sqlite3_prepare_v2(db, kCounterSelect, -1, &read, nullptr);
    }
    void close() {
        sqlite3_finalize(bump);
        sqlite3_finalize(read);
        sqlite3_close(db);
    }
    void reopen() {
        close();
        if (sqlite3_open((dir + "/db.sqlite").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        // The journal mode stays with the file; the sync level is the connection's.
        exec("PRAGMA synchronous=NORMAL");
        prepare();
    }
    void update() {
        sqlite3_bind_int64(bump, 1, kHotRow);
        if (sqlite3_step(bump) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(bump);
        ++updates;
    }
    ~CounterLite() {
        close();
        db = nullptr;
    }
};

// The counter of one engine, made at its first case.
template <class Made> Made& counterOf() {
    static Made made;
    return made;
}

// Brings the counter to `before` updates (0: the first window, taken once) and reopens it when asked.
template <class Made> Made& counterBefore(benchmark::State& state) {
    Made& made = counterOf<Made>();
    const int64_t before = state.range(0);
    while (made.updates < before)
        made.update();
    if (state.range(1) != 0) made.reopen();
    return made;
}

const char* counterLabel(benchmark::State& state) {
    if (state.range(1) != 0) return "after a reopen";
    return state.range(0) == 0       ? "first updates"
           : state.range(0) == 49000 ? "after 49,000"
                                     : "next after the reopen";
}

// One window of updates of the hot row through counter `Made`.
template <class Made> void BM_CounterUpdates(benchmark::State& state) {
    Made& made = counterBefore<Made>(state);
    for (auto _ : state)
        made.update();
    state.SetLabel(counterLabel(state));
}

// The same bumps through a `vx::CVarTable` of its own: read by the key's index, replaced, committed.
struct CounterTable {
    std::string dir = scratch("tessarin_counter_table");
    Counter counter;
    std::unique_ptr<vx::rk::SQL> sql;
    std::unique_ptr<vx::CVarTable<unsigned int>> table;
    int64_t updates = 0;
    CounterTable() {
        open(true);
        sql->executeScript("CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER)");
        table.reset(vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr("c")));
        for (int64_t i = 0; i < kCounterRows; ++i)
            table->insertRow_(Row{vx::cvar(), vx::cvar(i), vx::cvar(int64_t(0))});
        table->commit();
    }
    void open(bool create) {
        table.reset();
        sql.reset();
        sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), create);
        if (!create)
            table.reset(vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr("c")));
    }
    void reopen() { open(false); }
    bool read(int64_t id, Row& row) {
        bool found = false;
        table->withIndex_<false>(table->indices().front(), [&](auto& handle) {
            using Handle = std::remove_reference_t<decltype(handle)>;
            if constexpr (!Handle::kHashed && std::is_integral_v<typename Handle::Stored>)
                found = handle.get(vx::CFields::allFields(), typename Handle::Stored(id), row);
        });
        return found;
    }
    void update() {
        Row row;
        if (!read(kHotRow, row)) throw std::runtime_error("counter row missing");
        row[2] = vx::cvar(int64_t(row[2]) + 1);
        table->updateRow_(row);
        table->commit();
        ++updates;
    }
};

// SELECT of the hot row (argument 0) or of the cold one (1), after 5 x 10^4 updates and a reopen.
int64_t counterSelected(benchmark::State& state) {
    return state.range(0) == 0 ? kHotRow : kColdRow;
}
const char* selectLabel(benchmark::State& state) {
    return state.range(0) == 0 ? "row changed 5 x 10^4 times" : "row never changed";
}

template <bool Text> void BM_TessarinCounterSelectOf(benchmark::State& state) {
    CounterSQL<Text>& engine = counterOf<CounterSQL<Text>>();
    const std::string read = CounterSQL<Text>::statement("SELECT n FROM c WHERE ");
    const vx::CVector<vx::cvar> params{CounterSQL<Text>::key(counterSelected(state))};
    for (auto _ : state)
        engine.sql->executeBound(read.c_str(), params);
    state.SetLabel(selectLabel(state));
}

void BM_SQLiteCounterSelect(benchmark::State& state) {
    CounterLite& lite = counterOf<CounterLite>();
    for (auto _ : state) {
        sqlite3_bind_int64(lite.read, 1, counterSelected(state));
        while (sqlite3_step(lite.read) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(lite.read, 0));
        sqlite3_reset(lite.read);
    }
    state.SetLabel(selectLabel(state));
}

void BM_TessarinCounterTableSelect(benchmark::State& state) {
    CounterTable& t = counterOf<CounterTable>();
    Row row;
    for (auto _ : state)
        benchmark::DoNotOptimize(t.read(counterSelected(state), row));
    state.SetLabel(selectLabel(state));
}

const bool countersRegistered = [] {
    using Case = void (*)(benchmark::State&);
    const std::pair<const char*, Case> updates[] = {
        {"BM_SQLiteCounter", BM_CounterUpdates<CounterLite>},
        {"BM_TessarinCounter", BM_CounterUpdates<CounterEngine>},
        {"BM_TessarinCounterTable", BM_CounterUpdates<CounterTable>},
        {"BM_TessarinCounterText", BM_CounterUpdates<CounterTextEngine>}};
    for (const auto& window : {std::pair<int64_t, int64_t>{0, 0}, {49000, 0}, {50000, 1}, {51000, 0}})
        for (const auto& [name, run] : updates)
            benchmark::RegisterBenchmark(name, run)
                ->Args({window.first, window.second})
                ->Iterations(kCounterWindow)
                ->Unit(benchmark::kMicrosecond);
    const std::pair<const char*, Case> selects[] = {
        {"BM_SQLiteCounterSelect", BM_SQLiteCounterSelect},
        {"BM_TessarinCounterSelect", BM_TessarinCounterSelectOf<false>},
        {"BM_TessarinCounterTableSelect", BM_TessarinCounterTableSelect},
        {"BM_TessarinCounterTextSelect", BM_TessarinCounterSelectOf<true>}};
    for (int64_t row : {0, 1})
        for (const auto& [name, run] : selects)
            benchmark::RegisterBenchmark(name, run)->Arg(row)->Unit(benchmark::kMicrosecond);
    return true;
}();

// ---- one UPDATE or DELETE in a keyed table ----
// changed (id PRIMARY KEY, code UNIQUE a permutation of the ids, v, name) of 10^5 and 10^6 rows; each
// iteration runs one parameterised statement committed on its own, its rows found by the key, by the
// UNIQUE column, by a range of 10 keys or by a text that no index serves; 1000 iterations of each (5 of
// the text, which reads the whole table). Each deletion case takes rows of its own quarter of the ids,
// ranges apart, going on across the runs of the case, so that every iteration finds its rows; both engines
// meet the same rows. SQLite commits each statement in WAL mode. Then t (id PRIMARY KEY, v, s) of as many
// rows, its v and s those of changed, with an UPDATE and a DELETE by the key, 10^4 iterations in each of
// three rounds, its deletions over the whole table.
// Each case of the engine reports its time per statement over that of SQLite's case run right before it
// (over the median of SQLite's rounds) as vs_sqlite.

struct ChangeStatement {
    const char* text;
    // Keys a range spans; 0 for the text key of `name`.
    int64_t span;
    // The key is the code of the row whose id is drawn.
    bool byCode;
    // The quarter of the ids a deletion takes its rows from; -1 for an update, 4 for the whole table.
    int64_t quarter;
};
constexpr int64_t kWholeTable = 4;
const ChangeStatement kChangeStatements[] = {
    {"UPDATE changed SET v = v + 1 WHERE id = ?", 1, false, -1},
    {"UPDATE changed SET v = v + 1 WHERE code = ?", 1, true, -1},
    {"UPDATE changed SET v = v + 1 WHERE id BETWEEN ? AND ?", 10, false, -1},
    {"UPDATE changed SET v = v + 1 WHERE name = ?", 0, false, -1},
    {"DELETE FROM changed WHERE id = ?", 1, false, 0},
    {"DELETE FROM changed WHERE code = ?", 1, true, 1},
    {"DELETE FROM changed WHERE id BETWEEN ? AND ?", 10, false, 2},
    {"DELETE FROM changed WHERE name = ?", 0, false, 3},
    {"UPDATE t SET v = v + 1 WHERE id = ?", 1, false, -1},
    {"DELETE FROM t WHERE id = ?", 1, false, kWholeTable},
};
// The cases over t, in rounds.
constexpr int64_t kFirstPlain = 8;
constexpr int64_t kPlainIterations = 10000;
constexpr int64_t kPlainRounds = 3;

std::string changedName(int64_t id) {
    return "name " + std::to_string(id);
}

// The id that iteration n of case q draws, the first of its range: updates over the whole table, each
// deletion case within its quarter.
int64_t changedId(int64_t q, uint64_t n, int64_t rows, int64_t span) {
    const int64_t width = std::max<int64_t>(span, 1);
    const int64_t quarter = kChangeStatements[q].quarter;
    if (quarter < 0 || quarter == kWholeTable) return width * keyOf(n, rows / width, 1);
    return quarter * (rows / 4) + width * keyOf(n, rows / 4 / width, 1);
}

// The seconds per statement of SQLite's rounds of a case, for the engine's rounds after them; a round
// after the engine's has read them starts the list anew.
struct LiteRounds {
    std::vector<double> seconds;
    bool read = false;
    void add(double roundSeconds) {
        if (read) seconds.clear();
        read = false;
        seconds.push_back(roundSeconds);
    }
    // The engine's seconds per statement over the median of SQLite's rounds; none without a round (SQLite's
    // case left out of the run).
    std::optional<double> ratio(double oursSeconds) {
        read = true;
        if (seconds.empty()) return std::nullopt;
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return oursSeconds / sorted[sorted.size() / 2];
    }
};

LiteRounds& liteRounds(int64_t q, int64_t rows) {
    static std::map<std::pair<int64_t, int64_t>, LiteRounds> rounds;
    return rounds[{q, rows}];
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The values bound for iteration n of case q: the key, or the two ends of the range.
template <class Bind>
void bindChange(int64_t q, uint64_t n, int64_t rows, const IndexedData& d, const Bind& bind) {
    const ChangeStatement& c = kChangeStatements[q];
    const int64_t id = changedId(q, n, rows, c.span);
    if (c.span == 0)
        bind(changedName(id));
    else if (c.byCode)
        bind(d.codes[size_t(id)]);
    else if (c.span == 1)
        bind(id);
    else
        bind(id, id + c.span - 1);
}

// The iterations each case has run in this process, so that deletions go on to rows still there.
uint64_t& changeRuns(const char* engine, int64_t q, int64_t rows) {
    static std::map<std::tuple<std::string, int64_t, int64_t>, uint64_t> runs;
    return runs[{engine, q, rows}];
}

const char* const kChangedTable = "CREATE TABLE changed (id bigint PRIMARY KEY, code bigint NOT NULL UNIQUE, "
                                  "v bigint, name text)";

const char* const kPlainTable = "CREATE TABLE t (id bigint PRIMARY KEY, v bigint, s text)";
// Every row and every index entry read once in both engines: the first statements find their pages
// loaded.
const char* const kChangedReads[] = {
    "SELECT count(*) FROM changed WHERE v < 0", "SELECT count(*) FROM changed WHERE id >= 0",
    "SELECT count(*) FROM changed WHERE code >= 0", "SELECT count(*) FROM t WHERE v < 0",
    "SELECT count(*) FROM t WHERE id >= 0"};

struct ChangedEngine {
    std::string dir;
    Counter counter;
    std::unique_ptr<vx::rk::SQL> sql;
    explicit ChangedEngine(const IndexedData& d) {
        dir = scratch(("tessarin_changed_" + std::to_string(d.rows)).c_str());
        sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), true);
        sql->executeScript(kChangedTable);
        sql->executeScript(kPlainTable);
        {
            std::unique_ptr<vx::CVarTable<unsigned int>> changed(
                vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr("changed")));
            std::unique_ptr<vx::CVarTable<unsigned int>> t(
                vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr("t")));
            for (int64_t i = 0; i < d.rows; ++i) {
                const vx::cvar name(vx::cstr(changedName(i)));
                changed->insertRow_(
                    Row{vx::cvar(), vx::cvar(i), vx::cvar(d.codes[size_t(i)]), vx::cvar(d.val(i)), name});
                t->insertRow_(Row{vx::cvar(), vx::cvar(i), vx::cvar(d.val(i)), name});
            }
            changed->commit();
            t->commit();
        }
        // Reopened after the load's save, so that the statements' saves write what they change.
        sql.reset();
        sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), false);
        for (const char* read : kChangedReads)
            sql->executeScript(read);
    }
    ~ChangedEngine() {
        sql.reset();
        fs::remove_all(dir);
    }
};

struct ChangedLite : IndexedLite {
    explicit ChangedLite(const IndexedData& d) {
        dir = scratch(("sqlite_changed_" + std::to_string(d.rows)).c_str());
        if (sqlite3_open((dir + "/db.sqlite").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE changed (id INTEGER PRIMARY KEY, code INTEGER NOT NULL UNIQUE, v INTEGER, name "
             "TEXT); CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, s TEXT); BEGIN");
        fill("INSERT INTO changed VALUES (?, ?, ?, ?)", d.rows, [&](sqlite3_stmt* s, int64_t i) {
            const std::string name = changedName(i);
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, d.codes[size_t(i)]);
            sqlite3_bind_int64(s, 3, d.val(i));
            sqlite3_bind_text(s, 4, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        });
        fill("INSERT INTO t VALUES (?, ?, ?)", d.rows, [&](sqlite3_stmt* s, int64_t i) {
            const std::string name = changedName(i);
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_int64(s, 2, d.val(i));
            sqlite3_bind_text(s, 3, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        });
        exec("COMMIT; ANALYZE");
        for (const char* read : kChangedReads)
            exec(read);
    }
};

template <class Made> Made& changedTable(int64_t rows) {
    static std::map<int64_t, std::unique_ptr<Made>> made;
    auto& table = made[rows];
    if (!table) table = std::make_unique<Made>(indexedData(rows));
    return *table;
}

void BM_TessarinChange(benchmark::State& state) {
    const int64_t q = state.range(0), rows = state.range(1);
    ChangedEngine& engine = changedTable<ChangedEngine>(rows);
    const IndexedData& d = indexedData(rows);
    const vx::cstr text(kChangeStatements[q].text);
    uint64_t& n = changeRuns("tessarin", q, rows);
    LongestStatement longest;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        bindChange(q, n++, rows, d, [&](const auto&... values) {
            const auto value = [](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                    return vx::cvar(vx::cstr(v));
                else
                    return vx::cvar(v);
            };
            longest.time([&] { engine.sql->executeBound(text, vx::CVector<vx::cvar>{value(values)...}); });
        });
    const double seconds = secondsSince(start) / double(state.iterations());
    longest.report(state);
    if (const std::optional<double> ratio = liteRounds(q, rows).ratio(seconds))
        state.counters["vs_sqlite"] = *ratio;
    state.SetLabel(kChangeStatements[q].text);
}

void BM_SQLiteChange(benchmark::State& state) {
    const int64_t q = state.range(0), rows = state.range(1);
    ChangedLite& lite = changedTable<ChangedLite>(rows);
    const IndexedData& d = indexedData(rows);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite.db, kChangeStatements[q].text, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(lite.db));
    uint64_t& n = changeRuns("sqlite", q, rows);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        bindChange(q, n++, rows, d, [&](const auto&... values) {
            int at = 0;
            const auto bind = [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                    sqlite3_bind_text(statement, ++at, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
                else
                    sqlite3_bind_int64(statement, ++at, v);
            };
            (bind(values), ...);
        });
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(lite.db));
        sqlite3_reset(statement);
    }
    liteRounds(q, rows).add(secondsSince(start) / double(state.iterations()));
    sqlite3_finalize(statement);
    state.SetLabel(kChangeStatements[q].text);
}

const bool changesRegistered = [] {
    for (int64_t rows : {100000, 1000000})
        for (int64_t q = 0; q < int64_t(std::size(kChangeStatements)); ++q) {
            const bool plain = q >= kFirstPlain;
            const int64_t iterations = plain ? kPlainIterations : kChangeStatements[q].span == 0 ? 5 : 1000;
            using Case = void (*)(benchmark::State&);
            const std::pair<const char*, Case> peers[] = {{"BM_SQLiteChange", BM_SQLiteChange},
                                                          {"BM_TessarinChange", BM_TessarinChange}};
            for (const auto& [name, run] : peers)
                benchmark::RegisterBenchmark(name, run)
                    ->Args({q, rows})
                    ->Iterations(iterations)
                    ->Repetitions(plain ? kPlainRounds : 1)
                    ->Unit(benchmark::kMicrosecond);
        }
    // Updates by the key for some seconds, through the engine's periodic saves.
    for (int64_t rows : {100000, 1000000}) {
        benchmark::RegisterBenchmark("BM_SQLiteChange", BM_SQLiteChange)
            ->Args({0, rows})
            ->MinTime(kSustainedSeconds)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_TessarinChange", BM_TessarinChange)
            ->Args({0, rows})
            ->MinTime(kSustainedSeconds)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

// ---- keys of two columns ----
// pairs (a, b, v) keyed by two columns: PRIMARY KEY (a, b) over integers, or UNIQUE (a, b) over integers or
// over an integer and a text, which may hold nulls; row i holds a = i / 100 and b = i % 100 (as text "s"
// followed by it).
// Each iteration runs one parameterised statement committed on its own: an INSERT of a new key into a
// table of 0 or 99,000 rows (the first and the last thousand rows of 10^5), or a SELECT, UPDATE or
// DELETE fixing both columns of a table of 10^5 or 10^6 rows, 1000 iterations each; the deletions take
// distinct keys, going on across the runs of the case. SQLite commits each statement in WAL mode.

struct PairCase {
    const char* table;
    const char* sqliteTable;
    const char* text;
    // The statement inserts rows after the ones stored (else it reads or changes stored ones).
    bool inserts;
    // b is text.
    bool textKey;
};
const PairCase kPairCases[] = {
    {"CREATE TABLE pairs (a bigint, b bigint, v bigint, PRIMARY KEY (a, b))",
     "CREATE TABLE pairs (a INTEGER, b INTEGER, v INTEGER, PRIMARY KEY (a, b))",
     "INSERT INTO pairs VALUES (?, ?, ?)", true, false},
    {"CREATE TABLE pairs (a bigint, b bigint, v bigint, UNIQUE (a, b))",
     "CREATE TABLE pairs (a INTEGER, b INTEGER, v INTEGER, UNIQUE (a, b))",
     "INSERT INTO pairs VALUES (?, ?, ?)", true, false},
    {"CREATE TABLE pairs (a bigint, b text, v bigint, UNIQUE (a, b))",
     "CREATE TABLE pairs (a INTEGER, b TEXT, v INTEGER, UNIQUE (a, b))", "INSERT INTO pairs VALUES (?, ?, ?)",
     true, true},
    {"CREATE TABLE pairs (a bigint, b bigint, v bigint, PRIMARY KEY (a, b))",
     "CREATE TABLE pairs (a INTEGER, b INTEGER, v INTEGER, PRIMARY KEY (a, b))",
     "SELECT v FROM pairs WHERE a = ? AND b = ?", false, false},
    {"CREATE TABLE pairs (a bigint, b bigint, v bigint, PRIMARY KEY (a, b))",
     "CREATE TABLE pairs (a INTEGER, b INTEGER, v INTEGER, PRIMARY KEY (a, b))",
     "UPDATE pairs SET v = v + 1 WHERE a = ? AND b = ?", false, false},
    {"CREATE TABLE pairs (a bigint, b bigint, v bigint, PRIMARY KEY (a, b))",
     "CREATE TABLE pairs (a INTEGER, b INTEGER, v INTEGER, PRIMARY KEY (a, b))",
     "DELETE FROM pairs WHERE a = ? AND b = ?", false, false},
};

// The text form of row i's second key column. Appended, not `"s" + std::string`: GCC 12 warns on that
// form (-Wrestrict) in an optimised build.
std::string pairText(int64_t i) {
    std::string text(1, 's');
    text += std::to_string(i % 100);
    return text;
}

// The values of row i of a case: a, b and v.
vx::cvar pairPart(const PairCase& c, int64_t i, int part) {
    if (part == 0) return vx::cvar(i / 100);
    if (part == 2) return vx::cvar(i);
    return c.textKey ? vx::cvar(vx::cstr(pairText(i))) : vx::cvar(i % 100);
}

// Binds row i's a and b to a SQLite statement's first parameters, and v to the third when asked.
void bindPairRow(sqlite3_stmt* statement, const PairCase& c, int64_t i, bool withValue) {
    sqlite3_bind_int64(statement, 1, i / 100);
    if (c.textKey) {
        const std::string b = pairText(i);
        sqlite3_bind_text(statement, 2, b.c_str(), int(b.size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_int64(statement, 2, i % 100);
    }
    if (withValue) sqlite3_bind_int64(statement, 3, i);
}

// The row that iteration n of case q meets: the next new one, a drawn one, or (deletions) a distinct one.
int64_t pairRow(const PairCase& c, uint64_t n, int64_t rows) {
    return c.inserts ? rows + int64_t(n) : keyOf(n, rows, 1);
}

struct PairsEngine {
    std::string dir;
    Counter counter;
    std::unique_ptr<vx::rk::SQL> sql;
    PairsEngine(const PairCase& c, int64_t rows) {
        dir = scratch(("tessarin_pairs_" + std::to_string(rows)).c_str());
        sql = std::make_unique<vx::rk::SQL>(&counter, vx::cstr(dir + "/db"), true);
        sql->executeScript(vx::cstr(c.table));
        std::unique_ptr<vx::CVarTable<unsigned int>> t(
            vx::CVarTable<unsigned int>::open(sql->database, sql->schema, vx::cstr("pairs")));
        for (int64_t i = 0; i < rows; ++i)
            t->insertRow_(Row{vx::cvar(), pairPart(c, i, 0), pairPart(c, i, 1), pairPart(c, i, 2)});
        t->commit();
        sql->executeScript("SELECT count(*) FROM pairs WHERE v < 0");
    }
    ~PairsEngine() {
        sql.reset();
        fs::remove_all(dir);
    }
};

struct PairsLite : IndexedLite {
    PairsLite(const PairCase& c, int64_t rows) {
        dir = scratch(("sqlite_pairs_" + std::to_string(rows)).c_str());
        if (sqlite3_open((dir + "/db.sqlite").c_str(), &db) != SQLITE_OK)
            throw std::runtime_error("sqlite open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
        exec(c.sqliteTable);
        exec("BEGIN");
        fill("INSERT INTO pairs VALUES (?, ?, ?)", rows,
             [&](sqlite3_stmt* s, int64_t i) { bindPairRow(s, c, i, true); });
        exec("COMMIT; ANALYZE");
        exec("SELECT count(*) FROM pairs WHERE v < 0");
    }
};

// The table of a case that reads or changes stored rows is made once per row count and kept; one that
// inserts gets a new one for each run.
template <class Made> std::shared_ptr<Made> pairsTable(int64_t q, int64_t rows) {
    const PairCase& c = kPairCases[q];
    if (c.inserts) return std::make_shared<Made>(c, rows);
    static std::map<std::pair<std::string, int64_t>, std::shared_ptr<Made>> made;
    auto& table = made[{c.table, rows}];
    if (!table) table = std::make_shared<Made>(c, rows);
    return table;
}

void BM_TessarinPairs(benchmark::State& state) {
    const int64_t q = state.range(0), rows = state.range(1);
    const PairCase& c = kPairCases[q];
    const std::shared_ptr<PairsEngine> engine = pairsTable<PairsEngine>(q, rows);
    const vx::cstr text(c.text);
    uint64_t& n = changeRuns("tessarin pairs", q, rows);
    if (c.inserts) n = 0;
    for (auto _ : state) {
        const int64_t i = pairRow(c, n++, rows);
        vx::CVector<vx::cvar> values{pairPart(c, i, 0), pairPart(c, i, 1)};
        if (c.inserts) values.push_back(pairPart(c, i, 2));
        engine->sql->executeBound(text, values);
    }
    state.SetLabel(c.table + std::string(": ") + c.text);
}

void BM_SQLitePairs(benchmark::State& state) {
    const int64_t q = state.range(0), rows = state.range(1);
    const PairCase& c = kPairCases[q];
    const std::shared_ptr<PairsLite> lite = pairsTable<PairsLite>(q, rows);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(lite->db, c.text, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(lite->db));
    uint64_t& n = changeRuns("sqlite pairs", q, rows);
    if (c.inserts) n = 0;
    for (auto _ : state) {
        bindPairRow(statement, c, pairRow(c, n++, rows), c.inserts);
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
        if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(lite->db));
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    state.SetLabel(c.table + std::string(": ") + c.text);
}

const bool pairsRegistered = [] {
    for (int64_t q = 0; q < int64_t(std::size(kPairCases)); ++q) {
        const bool inserts = kPairCases[q].inserts;
        for (int64_t rows :
             inserts ? std::vector<int64_t>{0, 99000} : std::vector<int64_t>{100000, 1000000}) {
            using Case = void (*)(benchmark::State&);
            const std::pair<const char*, Case> peers[] = {{"BM_SQLitePairs", BM_SQLitePairs},
                                                          {"BM_TessarinPairs", BM_TessarinPairs}};
            for (const auto& [name, run] : peers)
                benchmark::RegisterBenchmark(name, run)->Args({q, rows})->Iterations(1000)->Unit(
                    benchmark::kMicrosecond);
        }
    }
    return true;
}();

// 0 filtered scan, 1 ORDER BY with LIMIT, 2 DISTINCT, 3 join, 4 GROUP BY into 100 groups, 5 GROUP BY
// into 10^4 groups, 6 window function over 100 partitions, 7 correlated EXISTS, 8 LIKE.
const bool queriesRegistered = [] {
    for (int64_t q = 0; q < int64_t(std::size(kQueries)); ++q) {
        benchmark::RegisterBenchmark("BM_SQLite", BM_SQLite)->Arg(q)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Tessarin", BM_Tessarin)->Arg(q)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
