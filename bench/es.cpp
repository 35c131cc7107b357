// The entity store's writes one call at a time beside SQLite (a file database in WAL mode,
// synchronous=NORMAL, every statement its own transaction), on the same disk:
// - an entry made and given one integer value (addEntry and setValue), against the INSERT of one row;
// - the step of an entries churn over 10^4 live entries: the oldest entry deleted, a new one made and
//   given its value (deleteEntry, addEntry, setValue), against the DELETE of the oldest row and the
//   INSERT of a new one.
// SQLite runs two tables: "sqlite_row", one integer column in a rowid table, the plain row insert; and
// "sqlite_es", the values keyed by attribute and entry and indexed by entry and by attribute and value, as
// the entity store indexes them. Each case runs for at least kMinSeconds, so that the stores' own saves
// (the entity store's periodic save, SQLite's checkpoints of its log) fall inside it, three times; the
// medians are the figures. The stores live in a folder of TESSARIN_BENCH_DIR, else of the temporary
// directory, which should be on a disk: in a file system in memory the flushes cost nothing.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "SQLitePeer.h"
#include "vx/CES.h"
#include "vx/CTempFile.h"

namespace {

namespace fs = std::filesystem;

constexpr double kMinSeconds = 3;
constexpr unsigned long long kLiveEntries = 10000;

// TESSARIN_BENCH_DIR, or empty for the temporary directory.
vx::cstr benchFolder() {
    const char* dir = std::getenv("TESSARIN_BENCH_DIR");
    return vx::cstr(dir ? dir : "");
}

// This run's own folder, which goes with everything in it when the run ends.
const vx::CTempDir runFolder(vx::cCreateTempDir(benchFolder(), "tessarin_bench_es_"));

// A fresh folder of the run for one store.
std::string storeFolder(const char* name) {
    static int made = 0;
    const fs::path dir = fs::path(runFolder.path().c_str()) / (name + std::to_string(++made));
    fs::create_directories(dir);
    return dir.string();
}

// A store of entries that each hold one integer value: `add` makes the next entry with its value,
// `drop` deletes the entry of that number with its value.
struct TessarinES {
    static constexpr const char* kName = "es";
    vx::CES store;
    const unsigned int attribute;
    explicit TessarinES(const std::string& dir)
        : store(vx::cstr(dir + "/es"), true), attribute(store.addAttribute("v")) {}
    unsigned long long add() {
        const unsigned long long entry = store.addEntry();
        store.setValue(attribute, entry, static_cast<long long>(entry));
        return entry;
    }
    void drop(unsigned long long entry) { store.deleteEntry(entry); }
};

// A SQLite table: ?1 is the entry (the row's number), ?2 its value.
struct LiteShape {
    const char* name;
    const char* create;
    const char* insert;
    const char* erase;
};
constexpr LiteShape kLiteRow{"sqlite_row", "CREATE TABLE t (v INTEGER)",
                             "INSERT INTO t (rowid, v) VALUES (?1, ?2)", "DELETE FROM t WHERE rowid = ?1"};
constexpr LiteShape kLiteES{
    "sqlite_es",
    "CREATE TABLE vals (attribute INTEGER, entry INTEGER, value INTEGER, PRIMARY KEY (attribute, entry));"
    "CREATE INDEX vals_entry ON vals (entry); CREATE INDEX vals_value ON vals (attribute, value)",
    "INSERT INTO vals VALUES (1, ?1, ?2)", "DELETE FROM vals WHERE entry = ?1"};

template <const LiteShape& Shape> struct Lite {
    static constexpr const char* kName = Shape.name;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* erase = nullptr;
    unsigned long long next = 1;
    void run(sqlite3_stmt* statement, unsigned long long entry) {
        sqliteRun(db, statement, int64_t(entry), int64_t(entry));
    }
    explicit Lite(const std::string& dir) : db(sqliteOpenWAL(dir)) {
        sqliteExec(db, Shape.create);
        insert = sqlitePrepare(db, Shape.insert);
        erase = sqlitePrepare(db, Shape.erase);
    }
    ~Lite() {
        sqlite3_finalize(insert);
        sqlite3_finalize(erase);
        sqlite3_close(db);
    }
    unsigned long long add() {
        run(insert, next);
        return next++;
    }
    void drop(unsigned long long entry) { run(erase, entry); }
};

template <class E> void BM_EntryWithValue(benchmark::State& state) {
    E engine(storeFolder(E::kName));
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.add());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

template <class E> void BM_ChurnStep(benchmark::State& state) {
    E engine(storeFolder(E::kName));
    for (unsigned long long i = 0; i < kLiveEntries; ++i)
        engine.add();
    unsigned long long oldest = 1;
    for (auto _ : state) {
        engine.drop(oldest++);
        benchmark::DoNotOptimize(engine.add());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void cases(benchmark::internal::Benchmark* b) {
    b->MinTime(kMinSeconds)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_EntryWithValue, TessarinES)->Apply(cases);
BENCHMARK_TEMPLATE(BM_EntryWithValue, Lite<kLiteRow>)->Apply(cases);
BENCHMARK_TEMPLATE(BM_EntryWithValue, Lite<kLiteES>)->Apply(cases);
BENCHMARK_TEMPLATE(BM_ChurnStep, TessarinES)->Apply(cases);
BENCHMARK_TEMPLATE(BM_ChurnStep, Lite<kLiteRow>)->Apply(cases);
BENCHMARK_TEMPLATE(BM_ChurnStep, Lite<kLiteES>)->Apply(cases);

} // namespace

BENCHMARK_MAIN();
