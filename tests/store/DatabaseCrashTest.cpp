// Saves of a database of several tables that do not finish: a child changes three tables of both widths
// with secondary, composite, hashed and float indexes and is killed with SIGKILL at every write, flush
// and rename of the save and of an eviction after it, or has ENOSPC or EIO injected at one step of the
// file layer. Reopened, every table is at the same save: the one before, or the one the save made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <thread>

#include "platform/File.h"
#include "store/StoreSupport.h"
#include "support/Child.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Row = CVector<cvar>;
using Table32 = CTable_<unsigned int>;
using Table64 = CTable_<unsigned long long>;
using Wide = CMultiIndexValue_<unsigned long long>;

// Counts each file's first write, its flush and its rename; further write calls into one file only
// lengthen the same temporary file.
int databaseKillAtStage = -1;
int databaseStagesSeen = 0;
rk::ReplaceStage databaseLastStage = rk::ReplaceStage::renamed;
void killDatabaseAtChosenStage(rk::ReplaceStage stage) {
    const bool furtherWrite =
        stage == rk::ReplaceStage::wrote && databaseLastStage == rk::ReplaceStage::wrote;
    databaseLastStage = stage;
    if (!furtherWrite && databaseStagesSeen++ == databaseKillAtStage) ::kill(::getpid(), SIGKILL);
}

// Every rename and every new directory is followed by a flush of its directory: dying at each flush
// leaves each state that a registry change passes through.
int killAtFlush(rk::FileStep step) {
    if (step == rk::FileStep::syncDirectory && databaseStagesSeen++ == databaseKillAtStage)
        ::kill(::getpid(), SIGKILL);
    return 0;
}

// Every step of the file layer, the chosen one failing with `failWith`.
int failAtStep = -1;
int stepsSeen = 0;
int failWith = 0;
int failChosenStep(rk::FileStep) {
    return stepsSeen++ == failAtStep ? failWith : 0;
}

struct Handles32 {
    CTableIndex_<unsigned int, int> number;
    CTableIndex_<unsigned int, cvar> text;
    CTableIndex_<unsigned int, double> real;
    explicit Handles32(Table32* table) {
        number.init(table, 1, 0);
        text.init(table, 2, 0);
        real.init(table, 3, 0);
    }
};

struct Handles64 {
    CTableIndex_<unsigned long long, Wide> wide;
    CTableIndex_<unsigned long long, float> real;
    explicit Handles64(Table64* table) {
        wide.init(table, 1, 0);
        real.init(table, 3, 0);
    }
};

Row roundRowOf(int round, int n) {
    return Row{cvar(0), cvar(int64_t(round * 100 + n)),
               cvar("r" + std::to_string(round) + "-" + std::to_string(n)), cvar(double(round) + n / 8.0)};
}

void add32(CTableData_<unsigned int>& changes, Handles32& h, int round, int n) {
    const Row row = roundRowOf(round, n);
    h.number.insert(changes.rowId(), int(static_cast<long long>(row[1])));
    h.text.insert(changes.rowId(), row[2]);
    h.real.insert(changes.rowId(), double(row[3]));
    changes.insert_(row);
}

void add64(CTableData_<unsigned long long>& changes, Handles64& h, int round, int n) {
    const Row row = roundRowOf(round, n);
    h.wide.insert(changes.rowId(), Wide{cuint128(round), uint64_t(static_cast<long long>(row[1]))});
    h.real.insert(changes.rowId(), float(double(row[3])));
    changes.insert_(row);
}

// One round: new rows in every table; from the second round on a row of the last round is replaced and
// another erased in each table, which changes saved data-index records in place.
void applyRound32(CDatabase_& db, const char* name, int round) {
    Table32* table = db.getTable_<unsigned int>(cstr(name));
    Handles32 h(table);
    CTableData_<unsigned int> changes(table);
    // The first two rows of the last round, which no round touched since.
    const unsigned last = table->nextRowId_.load() - 3;
    for (int n = 0; n < 3; ++n)
        add32(changes, h, round, n);
    if (round > 1) {
        changes.update_(last, 0);
        changes.erase_(last + 1);
    }
    test::commitIndexed(changes, h.number, h.text, h.real);
}

void applyRound(CDatabase_& db, int round) {
    applyRound32(db, "a", round);
    applyRound32(db, "c", round);
    Table64* table = db.getTable_<unsigned long long>(cstr("b"));
    Handles64 h(table);
    CTableData_<unsigned long long> changes(table);
    const uint64_t last = table->nextRowId_.load() - 4;
    for (int n = 0; n < 4; ++n)
        add64(changes, h, round, n);
    if (round > 1) {
        changes.update_(last, 1);
        changes.erase_(last + 1);
    }
    test::commitIndexed(changes, h.wide, h.real);
}

// What one table holds: its rows and the row ids of every index walk.
struct TableState {
    test::ValueRows rows;
    std::vector<std::vector<uint64_t>> walks;
    bool operator==(const TableState&) const = default;
};

template <class K> std::vector<uint64_t> idsOf(const CVector<K>& ids) {
    return {ids.begin(), ids.end()};
}

TableState state32(Table32* table) {
    Handles32 h(table);
    CTableData_<unsigned int> changes(table);
    TableState state{test::scanRows(changes), {}};
    CVector<unsigned int> number, text, real;
    h.number.vectorQuery(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), number);
    h.text.vectorQuery(cuint128(0), ~cuint128(0), text);
    h.real.vectorQuery(-1e300, 1e300, real);
    state.walks = {idsOf(number), idsOf(text), idsOf(real)};
    return state;
}

TableState state64(Table64* table) {
    Handles64 h(table);
    CTableData_<unsigned long long> changes(table);
    TableState state{test::scanRows(changes), {}};
    CVector<unsigned long long> wide, real;
    h.wide.vectorQuery(Wide{0, 0}, Wide{~cuint128(0), ~0ull}, wide);
    h.real.vectorQuery(-1e30f, 1e30f, real);
    state.walks = {idsOf(wide), idsOf(real)};
    return state;
}

using DatabaseState = std::vector<TableState>;

DatabaseState stateOf(CDatabase_& db) {
    return {state32(db.getTable_<unsigned int>(cstr("a"))),
            state64(db.getTable_<unsigned long long>(cstr("b"))),
            state32(db.getTable_<unsigned int>(cstr("c")))};
}

using test::saveAll;

// Two saved rounds; the save under test takes the third.
void buildSavedDatabase(const std::string& path) {
    CDatabase_ db(cstr(path), true);
    db.createTable_<unsigned int>(cstr("a"));
    db.createTable_<unsigned long long>(cstr("b"));
    db.createTable_<unsigned int>(cstr("c"));
    applyRound(db, 1);
    saveAll(db);
    applyRound(db, 2);
    db.shutdown_();
}

// Writes every unsaved page of every table and frees it, as an eviction pass does.
void evictAllTables(CDatabase_& db) {
    for (auto& [name, table] : db.tables_) {
        EvictionCandidates candidates;
        std::unique_lock lock(table->lock_);
        table->collectEvictable(candidates);
        for (auto& [stamp, entry] : candidates) {
            entry.first->evict();
            entry.first->unlock();
        }
    }
}

// The saved database and its state before and after the round the save under test takes.
struct Saved {
    test::TempDir dir;
    std::string path = dir.file("saved");
    DatabaseState before, after;
    Saved() {
        EXPECT_EQ(test::runInChild([&] { buildSavedDatabase(path); }), 0);
        const std::string copy = dir.file("reference");
        fs::copy(path, copy, fs::copy_options::recursive);
        CDatabase_ db(cstr(copy), false);
        before = stateOf(db);
        applyRound(db, 3);
        after = stateOf(db);
        db.shutdown_();
        fs::remove_all(copy);
    }
    std::string copy(int run) {
        const std::string to = dir.file("run" + std::to_string(run));
        fs::copy(path, to, fs::copy_options::recursive);
        return to;
    }
};

// Saves a round with a kill at the chosen stage; after the save, commits another round that no save
// takes, evicts it to disk and dies. The stages of the eviction count on after those of the save.
void saveAndDie(const std::string& path, int killAt) {
    CDatabase_ db(cstr(path), false);
    applyRound(db, 3);
    databaseKillAtStage = killAt;
    databaseStagesSeen = 0;
    databaseLastStage = rk::ReplaceStage::renamed;
    rk::replaceStageHook = killDatabaseAtChosenStage;
    saveAll(db);
    test::writeFile(path + ".saved", "");
    applyRound(db, 4);
    evictAllTables(db);
    rk::replaceStageHook = nullptr;
    test::writeFile(path + ".evicted", "");
    ::kill(::getpid(), SIGKILL);
}

// How many reopened databases held tables at different saves, over kills at every stage.
struct KillRuns {
    int mixed = 0, before = 0, after = 0, inEviction = 0;
};

KillRuns killAtEveryStage(Saved& saved) {
    KillRuns runs;
    bool evicted = false, reached = false;
    for (int stage = 0; !evicted && stage < 1000; ++stage) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage));
        const std::string path = saved.copy(stage);
        const int status = test::runInChild([&] { saveAndDie(path, stage); });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const bool finished = fs::exists(path + ".saved");
        evicted = fs::exists(path + ".evicted");
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        const DatabaseState state = stateOf(db);
        int atAfter = 0, atBefore = 0;
        for (size_t t = 0; t < state.size(); ++t) {
            EXPECT_TRUE(state[t] == saved.before[t] || state[t] == saved.after[t]) << "table " << t;
            atAfter += state[t] == saved.after[t];
            atBefore += state[t] == saved.before[t];
        }
        if (atAfter != 0 && atBefore != 0) {
            ++runs.mixed;
        } else {
            const bool atNext = atAfter != 0;
            EXPECT_TRUE(atNext || !reached) << "went back to the older save";
            EXPECT_TRUE(atNext || !finished) << "a finished save is not there";
            reached = atNext;
            ++(finished ? runs.inEviction : atNext ? runs.after : runs.before);
        }
        // The reopened database takes a new round into every table and keeps it.
        applyRound(db, 5);
        const DatabaseState changed = stateOf(db);
        db.shutdown_();
        CDatabase_ again(cstr(path), false);
        EXPECT_EQ(stateOf(again), changed);
        again.shutdown_();
        fs::remove_all(path);
    }
    EXPECT_TRUE(evicted);
    return runs;
}

TEST(DatabaseCrashTest, KilledSavesLeaveEveryTableAtOneSave) {
    Saved saved;
    ASSERT_NE(saved.before, saved.after);
    const KillRuns runs = killAtEveryStage(saved);
    EXPECT_EQ(runs.mixed, 0);
    // Kills landed before the commit point, after it and in the eviction that followed.
    EXPECT_GT(runs.before, 0);
    EXPECT_GT(runs.after, 0);
    EXPECT_GT(runs.inEviction, 0);
}

// The same kills with each table committing alone: the test sees tables at different saves.
TEST(DatabaseCrashTest, PerTableCommitsAreCaughtMixed) {
    Saved saved;
    CDatabase_::singleCommitPoint_ = false;
    const KillRuns runs = killAtEveryStage(saved);
    CDatabase_::singleCommitPoint_ = true;
    EXPECT_GT(runs.mixed, 0);
}

// A save with ENOSPC or EIO (the parameter) at one step of the file layer, and a child that then dies
// without saving again: a save that reported its error leaves the previous save in every table, one that
// reported success the new one. One test per error, so that shards run them side by side.
class FailedSaveTest : public ::testing::TestWithParam<int> {};

TEST_P(FailedSaveTest, FailedSavesLeaveThePreviousSaveEverywhere) {
    Saved saved;
    const int error = GetParam();
    bool succeeded = false;
    int failed = 0;
    for (int step = 0; !succeeded && step < 3000; ++step) {
        SCOPED_TRACE("error " + std::to_string(error) + " at step " + std::to_string(step));
        const std::string path = saved.copy(step);
        const test::ChildReport report = test::runInChildWithReport(120, [&] {
            // Left open on purpose: the child ends without the save of a shutdown.
            auto* db = new CDatabase_(cstr(path), false);
            applyRound(*db, 3);
            failAtStep = step;
            stepsSeen = 0;
            failWith = error;
            rk::fileFailureHook = failChosenStep;
            std::string result = "saved";
            try {
                saveAll(*db);
            } catch (const std::exception& e) {
                result = std::string("failed: ") + e.what();
            }
            rk::fileFailureHook = nullptr;
            return result;
        });
        ASSERT_EQ(report.ending(), "exit 0");
        succeeded = report.text == "saved";
        failed += !succeeded;
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        EXPECT_EQ(stateOf(db), succeeded ? saved.after : saved.before) << report.text;
        db.shutdown_();
        fs::remove_all(path);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failed, 10);
}

// From the database record's rename on, every step of the file layer fails: the flush of the directory
// after it, and every write that would put the record before it back.
ino_t recordInode = 0;
std::string recordPath;
bool faultSticky = false;
ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
void stickAfterRecordRename(rk::ReplaceStage stage) {
    if (stage == rk::ReplaceStage::renamed && inodeOf(recordPath) != recordInode) faultSticky = true;
}
int failWhileSticky(rk::FileStep) {
    return faultSticky ? failWith : 0;
}

// The save's error says that the new save may be in place; the next open flushes the directory before
// it trusts the record it reads (and fails when it cannot), then opens every table at one save; a second
// save of the same process, once the fault is gone, puts the new save in place.
TEST_P(FailedSaveTest, StickyFaultAfterTheRecordsRenameSettlesOneSave) {
    Saved saved;
    for (const bool saveAgain : {false, true}) {
        SCOPED_TRACE(saveAgain ? "saved again" : "left at the failure");
        const std::string path = saved.copy(saveAgain);
        const test::ChildReport report = test::runInChildWithReport(120, [&] {
            auto* db = new CDatabase_(cstr(path), false);
            applyRound(*db, 3);
            recordPath = path + "/meta.cvar";
            recordInode = inodeOf(recordPath);
            faultSticky = false;
            failWith = GetParam();
            rk::replaceStageHook = stickAfterRecordRename;
            rk::fileFailureHook = failWhileSticky;
            std::string result = "saved";
            try {
                saveAll(*db);
            } catch (const std::exception& e) {
                result = e.what();
            }
            rk::replaceStageHook = nullptr;
            rk::fileFailureHook = nullptr;
            if (saveAgain) saveAll(*db);
            return result;
        });
        ASSERT_EQ(report.ending(), "exit 0") << report.text;
        EXPECT_NE(report.text.find("the new save may be in place: sync directory: "), std::string::npos)
            << report.text;
        failAtStep = 0;
        stepsSeen = 0;
        failWith = EIO;
        rk::fileFailureHook = failChosenStep;
        EXPECT_NE(test::errorOf([&] { CDatabase_ db(cstr(path), false); }).find("sync directory: "),
                  std::string::npos);
        rk::fileFailureHook = nullptr;
        DatabaseState state;
        {
            CDatabase_ db(cstr(path), false);
            EXPECT_TRUE(test::pendingBelow(path).empty());
            state = stateOf(db);
            EXPECT_TRUE(state == saved.before || state == saved.after);
            if (saveAgain) {
                EXPECT_EQ(state, saved.after);
            }
            db.shutdown_();
        }
        CDatabase_ again(cstr(path), false);
        EXPECT_EQ(stateOf(again), state);
        again.shutdown_();
        fs::remove_all(path);
    }
}

INSTANTIATE_TEST_SUITE_P(DatabaseCrashTest, FailedSaveTest, ::testing::Values(ENOSPC, EIO),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == ENOSPC ? "ENOSPC" : "EIO");
                         });

// A round committed to the first table on a thread of its own while a save's staged files reach the
// disk: the save holds the table locks no longer, so the round does not wait for it; it is the next
// save's, not this one's. The other tables change no more, so a save that failed must write again what
// it had staged for them.
CDatabase_* syncingDatabase = nullptr;
bool roundWhileSyncing = false;
bool failSyncAfterRound = false;
void commitRoundWhileSyncing(rk::ReplaceStage stage) {
    if (stage != rk::ReplaceStage::synced || roundWhileSyncing ||
        !syncingDatabase->committingStaged_.load(std::memory_order_acquire))
        return;
    // A save that still held a table lock would keep this thread waiting until the child's alarm.
    std::thread round([] { applyRound32(*syncingDatabase, "a", 4); });
    round.join();
    roundWhileSyncing = true;
}
// The first flush after that round fails, when asked.
int failFirstSyncAfterRound(rk::FileStep step) {
    if (!failSyncAfterRound || !roundWhileSyncing || step != rk::FileStep::sync) return 0;
    failSyncAfterRound = false;
    return EIO;
}

struct RoundWhileSyncingCase {
    const char* name;
    // The save fails at the flush after the round.
    bool failSync;
    // What the child does after the save, before SIGKILL.
    bool evict, saveAgain;
};

TEST(DatabaseCrashTest, RoundCommittedWhileASaveSyncsIsTheNextSaves) {
    Saved saved;
    // The state after the round committed during the save as well.
    DatabaseState afterBoth;
    {
        const std::string copy = saved.dir.file("reference4");
        fs::copy(saved.path, copy, fs::copy_options::recursive);
        CDatabase_ db(cstr(copy), false);
        applyRound(db, 3);
        applyRound32(db, "a", 4);
        afterBoth = stateOf(db);
        db.shutdown_();
    }
    const RoundWhileSyncingCase cases[] = {
        {"saved, killed", false, false, false},
        {"saved, the round evicted, killed", false, true, false},
        {"saved, saved again, killed", false, false, true},
        {"save failed, killed", true, false, false},
        {"save failed, saved again, killed", true, false, true},
    };
    int run = 0;
    for (const RoundWhileSyncingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = saved.copy(100 + run++);
        const int status = test::runInChild([&] {
            ::alarm(60);
            // Left open on purpose: the child ends without the save of a shutdown.
            auto* db = new CDatabase_(cstr(path), false);
            applyRound(*db, 3);
            syncingDatabase = db;
            failSyncAfterRound = c.failSync;
            rk::replaceStageHook = commitRoundWhileSyncing;
            rk::fileFailureHook = failFirstSyncAfterRound;
            std::string result = "saved";
            try {
                saveAll(*db);
            } catch (const std::exception&) {
                result = "failed";
            }
            rk::replaceStageHook = nullptr;
            rk::fileFailureHook = nullptr;
            if (!roundWhileSyncing) result += ", no round while syncing";
            if (c.evict) evictAllTables(*db);
            if (c.saveAgain) saveAll(*db);
            test::writeFile(path + ".result", result);
            ::kill(::getpid(), SIGKILL);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(test::readFile(path + ".result"), c.failSync ? "failed" : "saved");
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        const DatabaseState& expected = c.saveAgain ? afterBoth : c.failSync ? saved.before : saved.after;
        EXPECT_TRUE(stateOf(db) == expected);
        db.shutdown_();
        fs::remove_all(path);
    }
}

// Registry changes commit with the same record: a create, a rename and an erase killed at every stage
// leave the registry before or after each change and every table whole.
TEST(DatabaseCrashTest, KilledRegistryChangesLeaveWholeTables) {
    Saved saved;
    bool finished = false;
    for (int stage = 0; !finished && stage < 1000; ++stage) {
        SCOPED_TRACE("killed at stage " + std::to_string(stage));
        const std::string path = saved.copy(stage);
        const int status = test::runInChild([&] {
            CDatabase_ db(cstr(path), false);
            databaseKillAtStage = stage;
            databaseStagesSeen = 0;
            rk::fileFailureHook = killAtFlush;
            db.createTable_<unsigned long long>(cstr("made"));
            db.renameTable<unsigned int>(cstr("a"), cstr("moved"));
            db.eraseTable(cstr("c"));
            rk::fileFailureHook = nullptr;
            ::_exit(0);
        });
        finished = WIFEXITED(status);
        CDatabase_ db(cstr(path), false);
        EXPECT_TRUE(test::pendingBelow(path).empty());
        const bool moved = db.exists_(cstr("moved"), true);
        EXPECT_NE(moved, db.exists_(cstr("a"), true));
        EXPECT_EQ(state32(db.getTable_<unsigned int>(cstr(moved ? "moved" : "a"))), saved.before[0]);
        EXPECT_EQ(state64(db.getTable_<unsigned long long>(cstr("b"))), saved.before[1]);
        if (db.exists_(cstr("c"), true)) {
            EXPECT_EQ(state32(db.getTable_<unsigned int>(cstr("c"))), saved.before[2]);
        } else {
            EXPECT_TRUE(moved) << "erased before the rename";
        }
        if (moved) {
            EXPECT_TRUE(db.exists_(cstr("made"), false));
        }
        if (finished) {
            EXPECT_TRUE(moved && !db.exists_(cstr("c"), true));
        }
        // Only table directories the registry holds are left.
        for (const std::string& entry : test::entriesOf(path)) {
            if (entry.ends_with(".table32") || entry.ends_with(".table64")) {
                EXPECT_TRUE(db.tables_.count(cstr(fs::path(entry).stem().string()))) << entry;
            }
        }
        db.shutdown_();
        fs::remove_all(path);
    }
    EXPECT_TRUE(finished);
}

// A store whose record names no tables (written before the record) opens every table directory and
// writes the record at its next save.
TEST(DatabaseCrashTest, StoresWithoutTheRecordOpenAsBefore) {
    Saved saved;
    const std::string path = saved.copy(0);
    cvar::map_t meta;
    meta.emplace(cstr("memoryLimit_"), cvar(int64_t(1073741824)));
    test::writeArchive(cvar(std::move(meta)), path + "/meta.cvar");
    {
        CDatabase_ db(cstr(path), false);
        EXPECT_EQ(stateOf(db), saved.before);
        db.shutdown_();
    }
    EXPECT_TRUE(test::readArchive(path + "/meta.cvar").has("tables_"));
    CDatabase_ db(cstr(path), false);
    EXPECT_EQ(stateOf(db), saved.before);
}

} // namespace
} // namespace vx
