// What the periodic save writes under steady single-row updates, beside SQLite (a file database in WAL
// mode, synchronous=NORMAL) doing the same. Tables of 10^5 and 10^6 rows take 1, 100 and 10^4 updates a
// second by a random key, each committed on its own, for kWindowSeconds:
// - through vx::CSQL, t (k bigint PRIMARY KEY, v bigint, s text) and `UPDATE t SET v = ? WHERE k = ?`;
//   SQLite keys the same table by INTEGER PRIMARY KEY;
// - through vx::CES, one integer value of each entry, replaced by deleteValueInt and setValue (two
//   commits); SQLite keeps the values keyed by attribute and entry and indexed by attribute and value,
//   as the entity store indexes them, and updates the one row.
// The window starts once the load is on disk and the process has written nothing for kQuiet, and takes in
// the save of its last updates (SQLite's: the checkpoint of its log). The counters: "bytes/s" and
// "bytes/update", the bytes the process sent to the block layer (write_bytes of /proc/self/io);
// "wchar/update", those it passed to write calls (wchar); "updates/s" as reached; "longest_ms", the longest
// statement. Between the updates a read of a random key runs every kReadPeriod, so a statement always meets
// the save's hold of the table locks: "longest_ms" is the longest time a save held them, to within
// kReadPeriod (SQLite's readers do not wait for its writer; its longest statement is a commit that
// checkpoints the log). The stores live in a folder of TESSARIN_BENCH_DIR, else of the temporary directory,
// which must be on a block device: a file system in memory (tmpfs) counts no write_bytes, and the cases then
// say so.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "SQLitePeer.h"
#include "vx/CES.h"
#include "vx/CSQL.h"
#include "vx/CTempFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kWindowSeconds = 10;
constexpr auto kReadPeriod = std::chrono::microseconds(100);
// Longer than two save intervals (a save each second): the last save is done and nothing is left to write.
constexpr auto kQuiet = std::chrono::milliseconds(2500);
// A store that keeps writing for this long is measured as it is.
constexpr auto kQuietLimit = std::chrono::seconds(60);

// The process's write counters in /proc/self/io.
struct Written {
    uint64_t blocks = 0; // write_bytes
    uint64_t calls = 0;  // wchar
    static Written now() {
        std::ifstream io("/proc/self/io");
        Written written;
        std::string key;
        uint64_t value = 0;
        while (io >> key >> value) {
            if (key == "write_bytes:") written.blocks = value;
            if (key == "wchar:") written.calls = value;
        }
        return written;
    }
    bool operator==(const Written&) const = default;
};

// Waits until the process has written nothing for kQuiet.
void awaitQuiet() {
    const auto limit = Clock::now() + kQuietLimit;
    Written last = Written::now();
    auto since = Clock::now();
    while (Clock::now() - since < kQuiet && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Written now = Written::now();
        if (now == last) continue;
        last = now;
        since = Clock::now();
    }
}

// TESSARIN_BENCH_DIR, or empty for the temporary directory.
vx::cstr benchFolder() {
    const char* dir = std::getenv("TESSARIN_BENCH_DIR");
    return vx::cstr(dir ? dir : "");
}

// This run's own folder, which goes with everything in it when the run ends. Made before any store, so
// that it goes after all of them, which save into it as they close.
const vx::CTempDir runFolder(vx::cCreateTempDir(benchFolder(), "tessarin_bench_savewrites_"));

std::string textOf(int64_t key) {
    std::string text = "row ";
    text += std::to_string(key);
    return text;
}

// A store of `rows` keys 1 to rows under updates: `update` gives one key a value and commits it alone,
// `read` reads the value of one key.
struct Engine {
    virtual ~Engine() = default;
    virtual void update(int64_t key, int64_t value) = 0;
    virtual void read(int64_t key) = 0;
    // Brings what the load left into the store's files; the stores here save by themselves.
    virtual void settle() {}
};

struct TessarinSQL final : Engine {
    static constexpr const char* kName = "sql";
    struct Rows : vx::CSQLDelegate {
        void row(vx::CVector<vx::cvar>& values) override { benchmark::DoNotOptimize(values.data()); }
        void mappedRow(vx::CHashMap<vx::cstr, vx::cvar>&) override {}
    } rows;
    vx::CSQL sql;
    TessarinSQL(const std::string& dir, int64_t count) : sql(&rows, vx::cstr(dir + "/db"), true) {
        sql.execute("CREATE TABLE t (k bigint PRIMARY KEY, v bigint, s text)");
        vx::CVector<vx::cvar> loaded;
        loaded.reserve(size_t(count));
        for (int64_t k = 1; k <= count; ++k)
            loaded.push_back(vx::cvar({vx::cvar(k), vx::cvar(k), vx::cvar(vx::cstr(textOf(k)))}));
        sql.insert("INSERT INTO t VALUES (?, ?, ?)", loaded);
    }
    void update(int64_t key, int64_t value) override {
        sql.execute("UPDATE t SET v = ? WHERE k = ?", {vx::cvar(value), vx::cvar(key)});
    }
    void read(int64_t key) override { sql.execute("SELECT v FROM t WHERE k = ?", {vx::cvar(key)}); }
};

struct TessarinES final : Engine {
    static constexpr const char* kName = "es";
    vx::CES store;
    const unsigned int attribute;
    // Entries 1 to count take their values without addEntry: values may name any entry id.
    TessarinES(const std::string& dir, int64_t count)
        : store(vx::cstr(dir + "/es"), true), attribute(store.addAttribute("v")) {
        for (int64_t k = 1; k <= count; ++k)
            store.setValue(attribute, static_cast<unsigned long long>(k), static_cast<long long>(k));
    }
    void update(int64_t key, int64_t value) override {
        const auto entry = static_cast<unsigned long long>(key);
        store.deleteValueInt(attribute, entry);
        store.setValue(attribute, entry, static_cast<long long>(value));
    }
    void read(int64_t key) override {
        benchmark::DoNotOptimize(store.getValueInt(attribute, static_cast<unsigned long long>(key)));
    }
};

// A SQLite table as the peer of one of the stores: its statements bind the key as ?1 and the value as ?2.
struct LiteShape {
    const char* name;
    const char* create;
    const char* insert;
    const char* update;
    const char* select;
};
constexpr LiteShape kLiteSQL{"sqlite_sql", "CREATE TABLE t (k INTEGER PRIMARY KEY, v INTEGER, s TEXT)",
                             "INSERT INTO t VALUES (?1, ?1, 'row ' || ?1)",
                             "UPDATE t SET v = ?2 WHERE k = ?1", "SELECT v FROM t WHERE k = ?1"};
constexpr LiteShape kLiteES{
    "sqlite_es",
    "CREATE TABLE vals (attribute INTEGER, entry INTEGER, value INTEGER, PRIMARY KEY (attribute, entry));"
    "CREATE INDEX vals_value ON vals (attribute, value)",
    "INSERT INTO vals VALUES (1, ?1, ?1)", "UPDATE vals SET value = ?2 WHERE attribute = 1 AND entry = ?1",
    "SELECT value FROM vals WHERE attribute = 1 AND entry = ?1"};

template <const LiteShape& Shape> struct Lite final : Engine {
    static constexpr const char* kName = Shape.name;
    sqlite3* db = nullptr;
    sqlite3_stmt* write = nullptr;
    sqlite3_stmt* query = nullptr;
    // Binds the key and, when the statement takes one, the value, and runs it to its end.
    void run(sqlite3_stmt* statement, int64_t key, int64_t value = 0) {
        sqliteRun(db, statement, key, value);
    }
    Lite(const std::string& dir, int64_t count) : db(sqliteOpenWAL(dir)) {
        sqliteExec(db, Shape.create);
        sqliteExec(db, "BEGIN");
        sqlite3_stmt* insert = sqlitePrepare(db, Shape.insert);
        for (int64_t k = 1; k <= count; ++k)
            run(insert, k);
        sqlite3_finalize(insert);
        sqliteExec(db, "COMMIT");
        write = sqlitePrepare(db, Shape.update);
        query = sqlitePrepare(db, Shape.select);
    }
    ~Lite() override {
        sqlite3_finalize(write);
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    void update(int64_t key, int64_t value) override { run(write, key, value); }
    void read(int64_t key) override { run(query, key); }
    // The load's log goes into the database file, as its checkpoints would move it during the window.
    void settle() override { sqliteExec(db, "PRAGMA wal_checkpoint(TRUNCATE)"); }
};

// The store of the cases running now, loaded once for the rates of one kind and size; the next kind or
// size replaces it, so that one store at a time holds memory.
struct Loaded {
    std::string key;
    std::string dir;
    std::unique_ptr<Engine> engine;
    ~Loaded() { drop(); }
    void drop() {
        engine.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
} loaded;

template <class E> Engine& engineOf(int64_t rows) {
    const std::string key = std::string(E::kName) + "_" + std::to_string(rows);
    if (loaded.key != key) {
        loaded.drop();
        loaded.key = key;
        loaded.dir = (fs::path(runFolder.path().c_str()) / key).string();
        fs::create_directories(loaded.dir);
        loaded.engine = std::make_unique<E>(loaded.dir, rows);
    }
    return *loaded.engine;
}

// One window of updates at `rate` a second, with reads between them.
struct Window {
    uint64_t updates = 0;
    double longest = 0;

    template <class F> void timed(const F& statement) {
        const auto start = Clock::now();
        statement();
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    void run(Engine& engine, int64_t rows, int64_t rate) {
        std::mt19937_64 random(uint64_t(rows + rate));
        std::uniform_int_distribution<int64_t> keys(1, rows);
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(kWindowSeconds);
        const std::chrono::duration<double> period(1.0 / double(rate));
        auto nextUpdate = start, nextRead = start;
        for (auto now = start; now < end; now = Clock::now()) {
            if (now >= nextUpdate) {
                timed([&] { engine.update(keys(random), int64_t(updates)); });
                ++updates;
                // On a steady schedule: updates held up by a save catch up after it.
                nextUpdate = start + std::chrono::duration_cast<Clock::duration>(period * double(updates));
            } else if (now >= nextRead) {
                timed([&] { engine.read(keys(random)); });
                nextRead = now + kReadPeriod;
            } else {
                std::this_thread::sleep_until(std::min(nextUpdate, nextRead));
            }
        }
    }
};

template <class E> void BM_SavedUpdates(benchmark::State& state) {
    const int64_t rows = state.range(0), rate = state.range(1);
    Engine& engine = engineOf<E>(rows);
    Window window;
    Written before, after;
    // Settled on both sides: the window's bytes are those its updates cost, up to their place in the
    // store's files.
    auto settled = [&] {
        engine.settle();
        awaitQuiet();
        return Written::now();
    };
    for (auto _ : state) {
        before = settled();
        window.run(engine, rows, rate);
        after = settled();
    }
    const double blocks = double(after.blocks - before.blocks), updates = double(window.updates);
    state.counters["bytes/s"] = blocks / kWindowSeconds;
    state.counters["bytes/update"] = blocks / updates;
    state.counters["wchar/update"] = double(after.calls - before.calls) / updates;
    state.counters["updates/s"] = updates / kWindowSeconds;
    state.counters["longest_ms"] = window.longest * 1000;
    if (blocks == 0 && after.calls != before.calls)
        state.SetLabel("no write_bytes counted: the folder is not on a block device");
}

// One window of each size and rate.
void cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rows", "rate"})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    for (int64_t rows : {100000, 1000000})
        for (int64_t rate : {1, 100, 10000})
            b->Args({rows, rate});
}

BENCHMARK_TEMPLATE(BM_SavedUpdates, TessarinSQL)->Apply(cases);
BENCHMARK_TEMPLATE(BM_SavedUpdates, Lite<kLiteSQL>)->Apply(cases);
BENCHMARK_TEMPLATE(BM_SavedUpdates, TessarinES)->Apply(cases);
BENCHMARK_TEMPLATE(BM_SavedUpdates, Lite<kLiteES>)->Apply(cases);

} // namespace

BENCHMARK_MAIN();
